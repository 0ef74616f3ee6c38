// Latency probing against real listeners on loopback, in a namespace of its own where ICMP echo
// can be switched off for the whole namespace.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "support/HttpTestServer.h"
#include "support/LogCapture.h"
#include "support/Occurrences.h"
#include "support/TempDir.h"
#include "wireguard/utils/Settings.h"
#include "wireguard/utils/getServerLatency.h"

namespace {

using namespace std::chrono_literals;

// Answers TCP connects on address:port for as long as it lives.
class TcpListener {
 public:
  TcpListener(const char* address, unsigned short port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, address, &addr.sin_addr);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd_, 8), 0);
  }
  ~TcpListener() { close(fd_); }

 private:
  int fd_;
};

void IgnoreIcmpEcho() { testsupport::WriteFile("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1"); }


const utils::PingResponse* Find(const std::vector<utils::PingResponse>& list, const std::string& host) {
  auto it = std::ranges::find(list, host, &utils::PingResponse::Host);
  return it == list.end() ? nullptr : &*it;
}

}  // namespace

TEST(IsValidURL, NeedsSchemeAndHost) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"https://vpn.example", true}, {"http://10.0.0.1", true},   {"http://user@host/p?q", true},
      {"vpn.example", false},        {"10.0.0.1", false},          {"localhost:4000", false},
      {"http://", false},            {"http:///path", false},      {"1http://x", false},
      {"http://a b", false},         {"", false},                  {"mailto:someone@example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::isValidURL(c.text), c.valid) << c.text;
}

TEST(LatencyProbe, EchoAnswersAndDuplicatesAreProbedOnce) {
  testsupport::LogCapture log;
  const auto results = utils::GetAllServersWithLatency({"127.0.0.1", "127.0.0.1", "vpn.example"});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].Host, "127.0.0.1");
  EXPECT_TRUE(results[0].Received);
  EXPECT_EQ(testsupport::Occurrences(log.Text(), "Pinging Server: 127.0.0.1"), 1u);
  EXPECT_NE(log.Text().find("Invalid IP or URLaddress: vpn.example"), std::string::npos);
  EXPECT_EQ(utils::FastestServerGlobal, "127.0.0.1");
  EXPECT_EQ(utils::EncodePingResponses(results),
            R"([{"Host":"127.0.0.1","Latency":)" + std::to_string(results[0].Latency) + R"(,"Received":true}])");
}

TEST(LatencyProbe, WithoutEchoTheTcpFallbacksDecide) {
  IgnoreIcmpEcho();
  TcpListener https("127.0.0.2", 443);  // 51820 refuses, 443 accepts
  testsupport::LogCapture log;
  const auto results = utils::GetAllServersWithLatency({"127.0.0.2", "127.0.0.3"});
  ASSERT_EQ(results.size(), 1u) << log.Text();
  EXPECT_EQ(results[0].Host, "127.0.0.2");
  // Nothing answers 127.0.0.3: three rounds, each written as a retry line, the last counting 3 of 3.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_NE(log.Text().find("Retrying ping for 127.0.0.3 (" + std::to_string(i) + "/3)"), std::string::npos);
  }
  EXPECT_EQ(Find(results, "127.0.0.3"), nullptr);
}

TEST(LatencyProbe, UrlGetsOneHeadRequestOnPort4000) {
  testsupport::HttpTestServer keyService(4000);
  testsupport::LogCapture log;
  const auto results = utils::GetAllServersWithLatency({"http://127.0.0.1", "https://127.0.0.4"});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].Host, "http://127.0.0.1");  // a 404 is an answer too
  const auto requests = keyService.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_NE(log.Text().find("Error pinging URL https://127.0.0.4: "), std::string::npos);
}

TEST(LatencyProbe, FastestIsTheBestOfAllRunsAndNobodyAnsweringChangesNothing) {
  IgnoreIcmpEcho();
  std::optional<TcpListener> fast(std::in_place, "127.0.0.5", 51820);
  ASSERT_EQ(utils::GetAllServersWithLatency({"127.0.0.5"}).size(), 1u);
  EXPECT_EQ(utils::FastestServerGlobal, "127.0.0.5");
  const auto best = utils::FastestLatencyGlobal;
  EXPECT_LT(best, 3600s);
  fast.reset();
  EXPECT_TRUE(utils::GetAllServersWithLatency({"127.0.0.5"}).empty());
  EXPECT_EQ(utils::FastestServerGlobal, "127.0.0.5");
  EXPECT_EQ(utils::FastestLatencyGlobal, best);
  EXPECT_EQ(utils::EncodePingResponses({}), "[]");
  EXPECT_TRUE(utils::GetAllServersWithLatency({}).empty());
}
