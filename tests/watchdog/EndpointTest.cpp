// The watchdog's endpoint through a real HTTP client: the reply table, the refusals that keep
// web pages and other local processes out, the order of the checks, and a "stop" that arrives whole.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/Occurrences.h"
#include "watchdog/WatchdogProcess.h"
#include "wireguard/utils/WatchdogSecret.h"

namespace {

using testsupport::EndpointPost;
using testsupport::Send;

constexpr const char* kSecretFile = "/Library/Application Support/ORVO/.config/watchdog.secret";

class Endpoint : public testing::Test {
 protected:
  void SetUp() override { watchdog_.StartWatching(client_.Pid()); }

  testsupport::WatchedProcess client_;
  testsupport::WatchdogProcess watchdog_;
};

struct Case {
  std::string name;
  http::Request request;
  int status;
  std::string body;
};

TEST_F(Endpoint, RepliesByteForByteAsTheTableSays) {
  const std::string secret = testsupport::CurrentSecret();
  EXPECT_EQ(secret.size(), 64u);
  struct stat st {};
  ASSERT_EQ(::stat(kSecretFile, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  auto get = EndpointPost("");
  get.method = "GET";
  auto put = EndpointPost(R"({"type":"stop"})");
  put.method = "PUT";
  const Case cases[] = {
      {"other path", EndpointPost("{}", {}, "/other"), 404, "404 page not found\n"},
      {"trailing slash", EndpointPost("{}", {}, "/input/"), 404, "404 page not found\n"},
      {"GET", get, 405, "Invalid request method\n"},
      {"PUT", put, 405, "Invalid request method\n"},
      {"empty body", EndpointPost(""), 400, "Failed to parse input\n"},
      {"not JSON", EndpointPost("type=update"), 400, "Failed to parse input\n"},
      {"type not a text", EndpointPost(R"({"type":5})"), 400, "Failed to parse input\n"},
      {"not an object", EndpointPost(R"(["stop"])"), 400, "Failed to parse input\n"},
      {"empty object", EndpointPost("{}"), 200, "Input processed successfully"},
      {"null type", EndpointPost(R"({"type":null})"), 200, "Input processed successfully"},
      {"unknown type", EndpointPost(R"({"type":"restart"})"), 200, "Input processed successfully"},
      {"capital S", EndpointPost(R"({"type":"Stop"})"), 200, "Input processed successfully"},
      {"update", EndpointPost(R"({"type":"update","serverUrl":"http://10.9.8.7:8080"})"), 200,
       "Watchdog updated successfully"},
      {"key in capitals", EndpointPost(R"({"TYPE":"update"})"), 200, "Watchdog updated successfully"},
      {"only the first value is read", EndpointPost(R"({"type":"update"} trailing {)"), 200,
       "Watchdog updated successfully"},
      {"unknown keys ignored", EndpointPost(R"({"type":"update","extra":[1,2]})"), 200,
       "Watchdog updated successfully"},
      {"query string", EndpointPost("{}", {}, "/input?x=1"), 200, "Input processed successfully"},
      {"charset parameter", EndpointPost("{}", {{"Content-Type", "Application/JSON; charset=utf-8"}}), 200,
       "Input processed successfully"},
      {"host 127.0.0.1", EndpointPost("{}", {{"Host", "127.0.0.1"}}), 200, "Input processed successfully"},
      {"host [::1] with port", EndpointPost("{}", {{"Host", "[::1]:8765"}}), 200, "Input processed successfully"},
      {"host LOCALHOST", EndpointPost("{}", {{"Host", "LOCALHOST:8765"}}), 200, "Input processed successfully"},
  };
  for (const auto& c : cases) {
    const auto reply = Send(c.request);
    EXPECT_EQ(reply.statusCode, c.status) << c.name;
    EXPECT_EQ(reply.body.value_or("<unread>"), c.body) << c.name;
  }
  EXPECT_TRUE(watchdog_.Running());
  const std::string log = watchdog_.Log();
  EXPECT_NE(log.find("[HTTP Server] Received input: Command=update, Args=http://10.9.8.7:8080\n"), std::string::npos);
  EXPECT_NE(log.find("[Watchdog] Updated serverURL to: http://10.9.8.7:8080\n"), std::string::npos);
  EXPECT_NE(log.find("[HTTP Server] Received input: Command=Stop, Args=\n"), std::string::npos);
}

TEST_F(Endpoint, RefusesWebPagesAndProcessesWithoutTheSecret) {
  const std::string update = R"({"type":"update","serverUrl":"http://evil.example"})";
  const Case cases[] = {
      {"Origin of a web page", EndpointPost(update, {{"Origin", "http://evil.example"}}), 403, "Forbidden\n"},
      {"Origin of this machine", EndpointPost(update, {{"Origin", "http://localhost:8765"}}), 403, "Forbidden\n"},
      {"foreign Host", EndpointPost(update, {{"Host", "evil.example:8765"}}), 403, "Forbidden\n"},
      {"rebound Host", EndpointPost(update, {{"Host", "localhost.evil.example"}}), 403, "Forbidden\n"},
      {"Host with a bad port", EndpointPost(update, {{"Host", "localhost:80a"}}), 403, "Forbidden\n"},
      {"form content type", EndpointPost(update, {{"Content-Type", "application/x-www-form-urlencoded"}}), 403,
       "Forbidden\n"},
      {"text content type", EndpointPost(update, {{"Content-Type", "text/plain"}}), 403, "Forbidden\n"},
      {"no content type", EndpointPost(update, {}, "/input", {"Content-Type"}), 403, "Forbidden\n"},
      {"no secret", EndpointPost(update, {}, "/input", {std::string(utils::WatchdogSecretHeader)}), 403,
       "Forbidden\n"},
      {"wrong secret", EndpointPost(update, {{std::string(utils::WatchdogSecretHeader), std::string(64, '0')}}), 403,
       "Forbidden\n"},
      {"half the secret", EndpointPost(update, {{std::string(utils::WatchdogSecretHeader),
                                                 testsupport::CurrentSecret().substr(0, 32)}}),
       403, "Forbidden\n"},
      {"stop without the secret", EndpointPost(R"({"type":"stop"})", {}, "/input", {std::string(utils::WatchdogSecretHeader)}),
       403, "Forbidden\n"},
      // The path and the method are checked first, then the sender, then the body.
      {"404 before 403", EndpointPost(update, {{"Origin", "http://evil.example"}}, "/nope"), 404,
       "404 page not found\n"},
      {"403 before 400", EndpointPost("not json", {{"Origin", "http://evil.example"}}), 403, "Forbidden\n"},
      {"body over 64 KiB", EndpointPost("{}" + std::string(64 * 1024, ' ')), 413, "Request Entity Too Large\n"},
  };
  for (const auto& c : cases) {
    const auto reply = Send(c.request);
    EXPECT_EQ(reply.statusCode, c.status) << c.name;
    EXPECT_EQ(reply.body.value_or("<unread>"), c.body) << c.name;
  }
  auto get = EndpointPost("{}", {{"Origin", "http://evil.example"}}, "/input", {std::string(utils::WatchdogSecretHeader)});
  get.method = "GET";
  EXPECT_EQ(Send(get).statusCode, 405) << "405 before 403";

  EXPECT_TRUE(watchdog_.Running());
  EXPECT_EQ(watchdog_.Log().find("Received input"), std::string::npos) << "no refused request reached the handler";
  EXPECT_EQ(Send(EndpointPost("{" + std::string(64 * 1024 - 2, ' ') + "}")).statusCode, 200) << "a body at the cap";
}

TEST_F(Endpoint, StopRepliesWholeThenEndsTheProcessWithoutCleanUp) {
  const auto reply = Send(EndpointPost(R"({"type":"stop","serverUrl":"http://s"})"));
  EXPECT_EQ(reply.statusCode, 200);
  EXPECT_EQ(reply.body.value_or("<unread>"), "Watchdog stopped successfully");
  EXPECT_EQ(watchdog_.WaitForExit(), 0);
  const std::string log = watchdog_.Log();
  EXPECT_NE(log.find("[HTTP Server] Received input: Command=stop, Args=http://s\n"), std::string::npos);
  EXPECT_NE(log.find("[Watchdog] Received stop command. Exiting..."), std::string::npos);
  EXPECT_EQ(log.find("is NOT running"), std::string::npos) << log;
}

// A process holding the port (here a second instance) cannot keep the watchdog from watching nor
// from its port: the instance that waits keeps watching, leaves the secret alone, and takes the port
// with a fresh secret as soon as it is free.
TEST_F(Endpoint, AnInstanceThatFindsThePortHeldKeepsWatchingAndTakesThePortOnceFree) {
  const std::string first = testsupport::CurrentSecret();
  testsupport::WatchdogProcess second;
  second.WritePidFile(std::to_string(client_.Pid()));
  second.Start({"run"});
  ASSERT_TRUE(second.WaitForLog("Failed to start HTTP server: listen tcp 127.0.0.1:8765: bind: address already in use"))
      << second.Log();
  ASSERT_TRUE(second.WaitForLog("[Watchdog] PID " + std::to_string(client_.Pid()) + " is still running..."));
  EXPECT_TRUE(second.Running());
  EXPECT_EQ(testsupport::CurrentSecret(), first) << "the instance that failed to listen left the secret alone";

  ASSERT_EQ(Send(EndpointPost(R"({"type":"stop"})")).statusCode, 200);
  ASSERT_EQ(watchdog_.WaitForExit(), 0);
  // Its next try finds the port free (tries are at most 10 s apart).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string fresh = first;
  while ((fresh == first || fresh.empty()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fresh = testsupport::CurrentSecret();
  }
  ASSERT_NE(fresh, first) << second.Log();
  EXPECT_EQ(Send(EndpointPost("{}", {{std::string(utils::WatchdogSecretHeader), first}})).statusCode, 403);
  EXPECT_EQ(Send(EndpointPost("{}")).statusCode, 200);
  ASSERT_EQ(Send(EndpointPost(R"({"type":"stop"})")).statusCode, 200);
  EXPECT_EQ(second.WaitForExit(), 0);
}

// A local process that holds hundreds of idle connections, under launchd's soft limit of 256
// descriptors, neither blinds the watchdog (its looks at the service still start ps) nor makes it
// take the live service for dead.
TEST_F(Endpoint, HundredsOfIdleConnectionsLeaveTheLiveServiceWatched) {
  ASSERT_EQ(Send(EndpointPost(R"({"type":"stop"})")).statusCode, 200);
  ASSERT_EQ(watchdog_.WaitForExit(), 0);
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  rlimit launchd = original;
  launchd.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &launchd), 0);
  testsupport::WatchdogProcess watchdog;
  watchdog.StartWatching(client_.Pid());  // starts with the limit launchd gives
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
  ASSERT_TRUE(watchdog.WaitForLog("[HTTP Server] Starting on port 8765"));

  std::vector<int> idle;
  sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(8765), .sin_addr = {htonl(INADDR_LOOPBACK)}};
  for (int i = 0; i < 400; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    (void)connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    idle.push_back(fd);
  }
  const std::string running = "[Watchdog] PID " + std::to_string(client_.Pid()) + " is still running...";
  const auto looksBefore = testsupport::Occurrences(watchdog.Log(), running);
  std::this_thread::sleep_for(std::chrono::seconds(8));  // two looks or more while they are held
  EXPECT_GE(testsupport::Occurrences(watchdog.Log(), running), looksBefore + 2) << watchdog.Log();
  EXPECT_EQ(watchdog.Log().find("is NOT running"), std::string::npos) << watchdog.Log();
  EXPECT_TRUE(watchdog.Running());
  for (const int fd : idle) close(fd);
  EXPECT_EQ(Send(EndpointPost(R"({"type":"stop"})")).statusCode, 200);
  EXPECT_EQ(watchdog.WaitForExit(), 0);
}

// Sixteen silent callers fill every slot; the client service's post is still served at once, and
// a refused request does not keep its connection.
TEST_F(Endpoint, SilentCallersDoNotKeepTheClientServiceOut) {
  sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(8765), .sin_addr = {htonl(INADDR_LOOPBACK)}};
  const auto connect8765 = [&] {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return fd;
  };
  std::vector<int> idle;
  for (int i = 0; i < 16; ++i) idle.push_back(connect8765());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Send(EndpointPost(R"({"type":"update","defaultGateway":"192.168.1.1"})")).statusCode, 200);

  const int refused = connect8765();
  const std::string request = "POST /input HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                              "Content-Length: 2\r\n\r\n{}";
  ASSERT_EQ(send(refused, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string reply;
  char buffer[1024];
  for (ssize_t n; (n = recv(refused, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 403")) << reply;
  EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
  close(refused);
  for (const int fd : idle) close(fd);
}

}  // namespace
