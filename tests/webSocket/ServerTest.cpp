// The control server in this process, in a fresh network namespace, against real WebSocket clients.
#include "webSocket/Server.h"

#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/base/Stop.h"
#include "support/LogCapture.h"
#include "support/Occurrences.h"
#include "support/WsClient.h"
#include "webSocket/Connection.h"
#include "webSocket/ConnectionLimit.h"
#include "webSocket/StatsChan.h"
#include "wireguard/utils/ip_storage.h"

namespace {

using testsupport::WsClient;

class ControlServer : public testing::Test {
 protected:
  void SetUp() override {
    std::thread(webSocket::StartWebSocketServer).detach();
    ASSERT_TRUE(testsupport::WaitForListener(9098));
  }
  // Each writer announces itself before it waits on the queue.
  void WaitForWriters(std::size_t count) {
    if (!log.WaitFor("i am triggering here to send stats channel to websocket: ", 5000, count)) {
      FAIL() << "writers did not start";
    }
  }
  static int ThreadCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
  }
  // Threads end a little after their connection: waits until no more than `count` are left.
  static bool WaitForThreads(int count) {
    for (int i = 0; i < 500; ++i) {
      if (ThreadCount() <= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  testsupport::LogCapture log;
};

TEST_F(ControlServer, OriginDecidesTheUpgrade) {
  const struct {
    std::optional<std::string> origin;
    unsigned status;
  } cases[] = {
      {std::nullopt, 101}, {"file://", 101}, {"http://localhost:3000", 101}, {"https://[::1]", 101},
      {"http://evil.example", 403}, {"null", 403}, {"http://localhost.evil.example", 403},
  };
  for (const auto& c : cases) {
    WsClient client({.origin = c.origin});
    EXPECT_EQ(client.Status(), c.status) << c.origin.value_or("(none)");
    EXPECT_EQ(client.Connected(), c.status == 101);
  }
  EXPECT_TRUE(log.WaitFor("WebSocket upgrade error: websocket: request origin not allowed by Upgrader.CheckOrigin"));
}

TEST_F(ControlServer, OtherPathsAreNotFound) {
  EXPECT_EQ(testsupport::HttpGetStatus(9098, "/"), 404u);
  EXPECT_EQ(testsupport::HttpGetStatus(9098, "/wss"), 404u);
  EXPECT_EQ(testsupport::HttpGetStatus(9098, "/ws"), 400u);  // right path, but no upgrade
  WsClient wrongPath({.path = "/other", .origin = std::nullopt});
  EXPECT_EQ(wrongPath.Status(), 404u);
}

TEST_F(ControlServer, TextAndBinaryFramesBothCarryCommands) {
  WsClient client;
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.SendText(R"({"Name":"get-platform"})"));
  EXPECT_EQ(client.Read(), "darwin");
  ASSERT_TRUE(client.SendBinary(R"({"name":"token","value":"t"})"));
  EXPECT_EQ(client.Read(), "JWT Token set");
}

TEST_F(ControlServer, EachStatisticsTextReachesExactlyOneConnection) {
  WsClient a, b;
  ASSERT_TRUE(a.Connected() && b.Connected());
  WaitForWriters(2);
  constexpr int kTexts = 40;
  std::thread producer([] {
    for (int i = 0; i < kTexts; ++i) webSocket::statsChan.Put("rx_bytes=" + std::to_string(i));
  });
  std::map<std::string, int> seen;
  int total = 0;
  // Both clients drain in turn; a push is {"name":"stats","value":TEXT}.
  while (total < kTexts) {
    bool any = false;
    for (WsClient* c : {&a, &b}) {
      if (auto frame = c->Read(std::chrono::milliseconds(50))) {
        ++seen[*frame];
        ++total;
        any = true;
      }
    }
    if (!any && !a.Connected() && !b.Connected()) break;
  }
  producer.join();
  ASSERT_EQ(total, kTexts);
  for (int i = 0; i < kTexts; ++i) {
    EXPECT_EQ(seen[R"({"name":"stats","value":"rx_bytes=)" + std::to_string(i) + "\"}"], 1) << i;
  }
}

// A closed connection's writer ends with it and takes no text: the next text goes to a live one.
TEST_F(ControlServer, ClosedConnectionsWriterEndsWithItAndTakesNoText) {
  {
    WsClient old;
    ASSERT_TRUE(old.Connected());
    WaitForWriters(1);
    old.Close();
  }
  ASSERT_TRUE(log.WaitFor("📴 WebSocket read error: websocket: close 1000 (normal)"));
  EXPECT_TRUE(log.WaitFor("🛑 Stats writer stopped for disconnected connection"));

  WsClient fresh;
  ASSERT_TRUE(fresh.Connected());
  std::thread producer([] {
    webSocket::statsChan.Put("tx_bytes=1");
    webSocket::statsChan.Put("tx_bytes=2");
  });
  EXPECT_EQ(fresh.Read(), R"({"name":"stats","value":"tx_bytes=1"})");
  EXPECT_EQ(fresh.Read(), R"({"name":"stats","value":"tx_bytes=2"})");
  producer.join();
  EXPECT_EQ(log.Text().find("❌ Error sending stats via WebSocket"), std::string::npos);
}

// A user interface that reconnects again and again leaves no thread behind.
TEST_F(ControlServer, ConnectionsOpenedAndClosedLeaveNoThreads) {
  const int before = ThreadCount();
  for (int i = 0; i < 200; ++i) {
    WsClient client;
    ASSERT_TRUE(client.Connected()) << i;
    if (i % 2 == 0) client.Close();  // half with a closing handshake, half dropped
  }
  EXPECT_TRUE(WaitForThreads(before)) << ThreadCount() << " threads, " << before << " before";
}

TEST_F(ControlServer, ConnectionsBeyondTheLimitAreRefusedWith503) {
  std::vector<std::unique_ptr<WsClient>> open;
  for (int i = 0; i < webSocket::kMaxConnections; ++i) {
    open.push_back(std::make_unique<WsClient>());
    ASSERT_TRUE(open.back()->Connected()) << i;
  }
  WsClient refused;
  EXPECT_EQ(refused.Status(), 503u);
  EXPECT_FALSE(refused.Connected());
  EXPECT_TRUE(log.WaitFor("WebSocket upgrade error: 32 connections open already"));
  // The open ones are served as before.
  ASSERT_TRUE(open.front()->SendText(R"({"Name":"get-platform"})"));
  EXPECT_EQ(open.front()->Read(), "darwin");

  open.pop_back();  // its slot comes free once its threads have ended
  bool admitted = false;
  for (int i = 0; i < 100 && !admitted; ++i) {
    WsClient later;
    admitted = later.Connected();
    if (!admitted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(admitted);
}

TEST_F(ControlServer, OversizedMessageClosesOnlyItsConnectionWith1009) {
  WsClient big, other;
  ASSERT_TRUE(big.Connected() && other.Connected());
  // A message of exactly the limit is still served.
  const std::string head = R"({"Name":"token","Value":")";
  const std::string atLimit = head + std::string(webSocket::kMaxMessageSize - head.size() - 2, 't') + "\"}";
  ASSERT_EQ(atLimit.size(), webSocket::kMaxMessageSize);
  ASSERT_TRUE(big.SendText(atLimit));
  EXPECT_EQ(big.Read(std::chrono::seconds(20)), "JWT Token set");

  // More than the client could send before the server stops taking it in: the server still reads
  // the rest, so its close frame arrives instead of a reset.
  (void)big.SendText(std::string(2 * webSocket::kMaxMessageSize, 'x'));
  EXPECT_EQ(big.Read(std::chrono::seconds(20)), std::nullopt);
  EXPECT_EQ(big.CloseCode(), 1009u);
  EXPECT_EQ(big.CloseReason(), "message too big");
  EXPECT_TRUE(log.WaitFor("📴 WebSocket read error: websocket: read limit exceeded"));
  ASSERT_TRUE(other.SendText(R"({"Name":"get-platform"})"));
  EXPECT_EQ(other.Read(), "darwin");
}

// A client that sends commands but reads nothing fills its socket; the write that cannot complete
// closes its connection at the write limit, so the command lock comes free for everyone else.
TEST_F(ControlServer, ClientThatDoesNotReadIsClosedAtTheWriteLimit) {
  WsClient stalled({.origin = std::nullopt, .receiveBuffer = 2048});
  ASSERT_TRUE(stalled.Connected());
  WaitForWriters(1);
  // Pushes until the writer's send blocks: the queue stops moving.
  base::StopSource stopProducer;
  std::atomic<int> taken{0};
  std::thread producer([&, stop = stopProducer.get_token()] {
    while (webSocket::statsChan.Put("rx_bytes=" + std::string(200, '7'), stop)) ++taken;
  });
  for (int last = -1; taken.load() != last;) {
    last = taken.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  stopProducer.request_stop();
  producer.join();

  // Its command now waits for its write lock while holding the command lock.
  ASSERT_TRUE(stalled.SendText(R"({"Name":"get-platform"})"));
  ASSERT_TRUE(log.WaitFor("stat chan is alive"));
  const auto began = std::chrono::steady_clock::now();
  WsClient other;
  ASSERT_TRUE(other.SendText(R"({"Name":"get-platform"})"));
  EXPECT_EQ(other.Read(std::chrono::seconds(40)), "darwin");
  EXPECT_LT(std::chrono::steady_clock::now() - began, webSocket::kWriteLimit + std::chrono::seconds(20));
  EXPECT_TRUE(log.WaitFor("❌ Error sending stats via WebSocket: i/o timeout"));
  EXPECT_TRUE(log.WaitFor("📴 WebSocket read error: "));
}

TEST_F(ControlServer, ReadErrorEndsOnlyThatConnection) {
  WsClient survivor;
  {
    WsClient dropped;
    ASSERT_TRUE(dropped.Connected());
    dropped.Abort();
  }
  EXPECT_TRUE(log.WaitFor("📴 WebSocket read error: websocket: close 1006 (abnormal closure): unexpected EOF"));
  ASSERT_TRUE(survivor.SendText(R"({"Name":"get-platform"})"));
  EXPECT_EQ(survivor.Read(), "darwin");
  WsClient later;
  ASSERT_TRUE(later.SendText(R"({"Name":"enterpriseId","Value":"e"})"));
  EXPECT_EQ(later.Read(), "Enterprise ID set");
}

TEST_F(ControlServer, UndecodableAndUnknownMessagesGetNoReply) {
  WsClient client;
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.SendText("not json"));
  ASSERT_TRUE(client.SendText(R"({"Name":"token","Value":5})"));
  ASSERT_TRUE(client.SendText(R"({"Name":"Ping"})"));
  ASSERT_TRUE(client.SendText(R"({"Name":"get-platform"})"));
  // The first reply is the one to the last message: the others were answered with silence.
  EXPECT_EQ(client.Read(), "darwin");
  EXPECT_TRUE(log.WaitFor("Invalid JSON message: invalid character 'o'"));
  EXPECT_TRUE(log.WaitFor(
      "Invalid JSON message: json: cannot unmarshal number into Go struct field WebSocketMessage.Value of type string"));
  EXPECT_TRUE(log.WaitFor("Unhandled event: Ping"));
}

TEST_F(ControlServer, SplitTunnelCommandsReplyAndStoreTheSelection) {
  WsClient client;
  const auto send = [&](const std::string& name, const std::string& value, const std::string& option) {
    nlohmann::json msg = {{"Name", name}, {"Value", value}, {"Option", option}};
    EXPECT_TRUE(client.SendText(msg.dump()));
    return client.Read().value_or("(no reply)");
  };
  const std::string ips = R"([{"ip":"1.2.3.4","active":true},{"ip":"5.6.7.8","active":false}])";
  // Before split tunnelling is enabled the list is not taken, and the store is emptied.
  EXPECT_EQ(send("send-ips", ips, "include"), R"({"status":"Split tunneling is disabled, skipping IP configuration."})");
  ASSERT_TRUE(utils::GetActiveIPs());
  EXPECT_TRUE(utils::GetActiveIPs()->empty());
  EXPECT_EQ(send("send-split-tunneling", "Enabled", ""), R"({"error":"invalid split tunneling value"})");
  EXPECT_EQ(send("send-split-tunneling", "enabled", "x"), R"({"status":"split tunneling enabled"})");
  EXPECT_EQ(send("send-ips", "not json", "include"), R"({"error":"invalid IPs payload"})");
  EXPECT_EQ(send("send-ips", ips, "include"), R"({"status":"IPs updated"})");
  EXPECT_EQ(*utils::GetActiveIPs(), std::vector<std::string>{"1.2.3.4"});
  EXPECT_EQ(utils::GetSplitTunnelingOption(), "include");
  EXPECT_TRUE(log.WaitFor("Active IPs: [1.2.3.4]"));
  EXPECT_TRUE(log.WaitFor("Inactive IPs: [5.6.7.8]"));
  EXPECT_EQ(send("send-split-tunneling", "disabled", ""), R"({"status":"split tunneling disabled"})");
  EXPECT_TRUE(utils::GetActiveIPs()->empty());
  EXPECT_EQ(utils::GetSplitTunnelingOption(), "");
}

TEST_F(ControlServer, PingServersSelectsTheFastestAnsweringServer) {
  WsClient client;
  ASSERT_TRUE(client.SendText(R"({"Name":"ping-servers"})"));
  EXPECT_EQ(client.Read(), R"({"error": "ServerList is empty"})");

  const std::string servers =
      R"([{"serverUrl":"127.0.0.1","wgServerPort":"8080","keyServerPort":"4000","city":"Here","country":"Home"},)"
      R"({"serverUrl":"not a server","wgServerPort":"1"}])";
  nlohmann::json setServers = {{"Name", "set-servers"}, {"Value", servers}};
  ASSERT_TRUE(client.SendText(setServers.dump()));
  EXPECT_EQ(client.Read(), R"({"status": "servers set"})");
  ASSERT_TRUE(client.SendText(R"({"Name":"ping-servers"})"));
  const auto reply = client.Read(std::chrono::seconds(20));
  ASSERT_TRUE(reply.has_value());
  const auto list = nlohmann::json::parse(*reply);
  ASSERT_EQ(list.size(), 1u) << *reply;
  EXPECT_EQ(list[0]["Host"], "127.0.0.1");
  EXPECT_EQ(list[0]["Received"], true);
  EXPECT_TRUE(log.WaitFor("✅ Fastest Server Selected: 127.0.0.1"));
  EXPECT_TRUE(log.WaitFor("🌍 Location: Here , Home"));

  ASSERT_TRUE(client.SendText(R"({"Name":"get-connected-server-details"})"));
  EXPECT_EQ(client.Read(), R"({"serverUrl":"127.0.0.1","latency":)" + list[0]["Latency"].dump() + "}");
}

// The sockets of this process bound to the control port: the listener and the accepted ones.
std::vector<int> ControlPortSockets(bool listening) {
  std::vector<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int accepting = 0;
    socklen_t optLen = sizeof accepting;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) continue;
    if (ntohs(addr.sin_port) != 9098) continue;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &optLen) != 0) continue;
    if ((accepting != 0) == listening) fds.push_back(fd);
  }
  return fds;
}

TEST_F(ControlServer, ControlSocketsAreCloseOnExec) {
  WsClient client;
  ASSERT_TRUE(client.Connected());
  const auto listeners = ControlPortSockets(true);
  const auto accepted = ControlPortSockets(false);
  ASSERT_EQ(listeners.size(), 1u);
  ASSERT_FALSE(accepted.empty());
  for (const auto& fds : {listeners, accepted}) {
    for (int fd : fds) EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
  }
}

// A listener that stops listening under the server (here: shut down behind its back) is opened
// afresh; connections already open carry on.
TEST_F(ControlServer, BrokenListenerIsOpenedAgain) {
  WsClient survivor;
  ASSERT_TRUE(survivor.Connected());
  const auto listeners = ControlPortSockets(true);
  ASSERT_EQ(listeners.size(), 1u);
  ASSERT_EQ(shutdown(listeners.front(), SHUT_RDWR), 0);
  ASSERT_TRUE(log.WaitFor("WebSocket server listening again at ws://localhost:9098/ws"));
  WsClient later;
  ASSERT_TRUE(later.Connected());
  ASSERT_TRUE(later.SendText(R"({"Name":"get-platform"})"));
  EXPECT_EQ(later.Read(), "darwin");
  ASSERT_TRUE(survivor.SendText(R"({"Name":"get-platform"})"));
  EXPECT_EQ(survivor.Read(), "darwin");
  EXPECT_NE(log.Text().find("❌ WebSocket accept error: "), std::string::npos);
}

// A failure that escapes a handler on the server's I/O thread is logged, and the loop runs again
// with the listener opened afresh: new connections are served, open ones carry on.
TEST_F(ControlServer, AFailureOnTheIoThreadLeavesTheControlChannelServing) {
  struct Case {
    std::function<void()> fail;
    std::string logged;
  };
  const std::vector<Case> cases{
      {[] { throw std::runtime_error("injected failure"); }, "❌ WebSocket server failure: injected failure"},
      {[] { throw 42; }, "❌ WebSocket server failure: unknown failure"},
  };
  WsClient survivor;
  ASSERT_TRUE(survivor.Connected());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    boost::asio::post(webSocket::ServerIo(), c.fail);
    ASSERT_TRUE(log.WaitFor(c.logged)) << log.Text();
    const std::string reopened = "WebSocket server listening again at ws://localhost:9098/ws";
    ASSERT_TRUE(log.WaitFor(reopened, 5000, i + 1)) << log.Text();
    ASSERT_EQ(log.Count(reopened), i + 1) << log.Text();
    WsClient later;
    ASSERT_TRUE(later.Connected()) << c.logged;
    ASSERT_TRUE(later.SendText(R"({"Name":"get-platform"})"));
    EXPECT_EQ(later.Read(), "darwin");
    ASSERT_TRUE(survivor.SendText(R"({"Name":"get-platform"})"));
    EXPECT_EQ(survivor.Read(), "darwin");
  }
}

// Out of descriptors, the accept loop pauses instead of spinning on the pending connection, and
// serves it once descriptors are free again.
TEST_F(ControlServer, AcceptWaitsOutADescriptorShortage) {
  // UndefinedBehaviorSanitizer (GCC 12) checks the dynamic type of an object it has not met before
  // by writing its vtable into a pipe: with no descriptor free that fails, and it reports a sound
  // object as one with an invalid vptr and ends the process. So everything the server does during
  // the shortage is done once before it: a connection served and gone (its sessions and threads
  // released, the write timer used), and the text of an accept error.
  const int threads = ThreadCount();
  {
    WsClient warm;
    ASSERT_TRUE(warm.Connected());
    ASSERT_TRUE(warm.SendText(R"({"Name":"get-platform"})"));
    ASSERT_EQ(warm.Read(), "darwin");
  }
  ASSERT_TRUE(WaitForThreads(threads));
  for (int i = 0; i < 500 && !ControlPortSockets(false).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(ControlPortSockets(false).empty());
  (void)boost::system::error_code(EMFILE, boost::system::system_category()).message();

  // Made before the shortage: a plain socket that connects and asks for the upgrade by hand.
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  const timeval timeout{20, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  rlimit low = original;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  ASSERT_EQ(errno, EMFILE);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(9098);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string upgrade =
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:9098\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  ASSERT_EQ(send(client, upgrade.data(), upgrade.size(), MSG_NOSIGNAL), static_cast<ssize_t>(upgrade.size()));
  // CPU time of the whole process: this thread sleeps, so what is used is the server's.
  const auto cpuAt = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto span = [](const timeval& tv) {
      return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
    };
    return span(usage.ru_utime) + span(usage.ru_stime);
  };
  const auto cpuBefore = cpuAt();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto cpuUsed = cpuAt() - cpuBefore;
  for (int fd : fillers) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
  const std::string during = log.Text();  // reading it takes a descriptor
  std::string reply;
  char buf[512];
  for (ssize_t n; reply.find("\r\n\r\n") == std::string::npos && (n = recv(client, buf, sizeof buf, 0)) > 0;) {
    reply.append(buf, static_cast<std::size_t>(n));
  }
  close(client);

  const std::size_t shortages = testsupport::Occurrences(during, "❌ WebSocket accept error: Too many open files");
  // A pause of 100 ms makes about 15 attempts in 1.5 s; a spinning loop makes thousands.
  EXPECT_GE(shortages, 1) << during;
  EXPECT_LE(shortages, 40) << "the accept loop did not pause";
  EXPECT_LT(cpuUsed, std::chrono::milliseconds(300)) << "the accept loop spun";
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 101")) << reply;
}

TEST(ControlServerListen, BusyPortIsReportedAndServingReturns) {
  testsupport::LogCapture log;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(9098);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  webSocket::StartWebSocketServer();  // returns instead of serving
  close(fd);
  EXPECT_NE(log.Text().find("WebSocket server running at ws://localhost:9098/ws"), std::string::npos);
  EXPECT_NE(log.Text().find("❌ Failed to start WebSocket server: listen tcp 127.0.0.1:9098: bind: "),
            std::string::npos)
      << log.Text();
}

}  // namespace
