// The peer check of the control server in this process (a client program of this build, like
// orvoctl): client programs are served, any other process gets 403 before anything it sends is
// read, and a checked connection whose socket another process holds or uses runs no command.
#include <gtest/gtest.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "config/PeerCheck.h"
#include "platform/exec/Exec.h"
#include "support/LogCapture.h"
#include "support/PassDescriptor.h"
#include "support/TempDir.h"
#include "support/WsClient.h"
#include "webSocket/Server.h"
#include "wireguard/State.h"
#include "wireguard/utils/Settings.h"

namespace {

using testsupport::WsClient;

const std::string kOrvoctl = ORVO_BUILD_DIR "/src/tools/orvoctl/orvoctl";

class PeerCheckedServer : public testing::Test {
 protected:
  void SetUp() override {
    if (!config::PeerCheck) GTEST_SKIP() << "built without ORVO_PEER_CHECK";
    std::thread(webSocket::StartWebSocketServer).detach();
    ASSERT_TRUE(testsupport::WaitForListener(9098));
  }
  static std::string Token() {
    std::lock_guard lock(utils::SettingsMutex);
    return utils::WGServerConfig.JWTToken;
  }
  testsupport::LogCapture log;
};

// One masked text frame, as a client sends it.
std::string ClientFrame(const std::string& payload) {
  std::string frame = {'\x81', static_cast<char>(0x80 | payload.size())};
  const std::array<char, 4> mask = {'\x12', '\x34', '\x56', '\x78'};
  frame.append(mask.data(), mask.size());
  for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return frame;
}

// A forked child, killed and reaped with the object.
struct Child {
  pid_t pid = ::fork();
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Writes one command as a client frame on fd, then keeps the descriptor until killed.
[[noreturn]] void WriteAndHold(int fd, const std::string& command) {
  const std::string frame = ClientFrame(command);
  if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) ::_exit(1);
  ::pause();
  ::_exit(0);
}

TEST_F(PeerCheckedServer, ClientProgramsAreServedAndOtherProcessesGet403) {
  WsClient self;
  EXPECT_EQ(self.Status(), 101u);
  ASSERT_TRUE(self.SendText(R"({"Name":"get-platform"})"));
  EXPECT_EQ(self.Read(), "darwin");

  const auto genuine = exec::RunReal({kOrvoctl, "get-platform"}, std::chrono::seconds(20));
  EXPECT_FALSE(genuine.failure) << genuine.err;
  EXPECT_NE(genuine.out.find("darwin"), std::string::npos) << genuine.out;

  testsupport::TempDir dir;
  const std::string copy = (dir.Path() / "orvoctl").string();
  std::filesystem::copy_file(kOrvoctl, copy);
  const struct {
    const char* name;
    exec::Argv argv;
    std::string logged;
  } refused[] = {
      {"a copy of orvoctl elsewhere", {copy, "get-platform"}, copy + ": not a client program"},
      {"orvoctl as another uid",
       {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kOrvoctl, "get-platform"},
       kOrvoctl + ": runs as uid 65534 (socket of uid 65534), not uid " + std::to_string(::geteuid())},
      {"another program", {"/usr/bin/python3", "-c", R"(
import socket
s = socket.create_connection(("127.0.0.1", 9098))
s.sendall(b"GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
print(s.recv(100).split(b"\r\n")[0].decode()))"}, "/usr/bin/python3"},
  };
  for (const auto& c : refused) {
    const auto outcome = exec::RunReal(c.argv, std::chrono::seconds(20));
    EXPECT_TRUE(outcome.out.find("HTTP/1.1 403") != std::string::npos ||
                outcome.err.find("handshake refused: HTTP 403") != std::string::npos)
        << c.name << ": " << outcome.out << outcome.err;
    EXPECT_TRUE(log.WaitFor(c.logged)) << c.name << "\n" << log.Text();
  }
  EXPECT_EQ(log.Count("WebSocket upgrade error: peer check refused PID "), std::size(refused));
}

TEST_F(PeerCheckedServer, ACommandFromAChildThatKeptTheSocketAfterForkIsNotRun) {
  WsClient client;
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.SendText(R"({"Name":"token","Value":"genuine"})"));
  EXPECT_EQ(client.Read(), "JWT Token set");
  Child child;
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) WriteAndHold(client.NativeHandle(), R"({"Name":"token","Value":"forked"})");
  // The owner is looked at after the read, before the message reaches the dispatcher.
  EXPECT_TRUE(log.WaitFor("is closed: 2 processes hold the client's socket")) << log.Text();
  EXPECT_EQ(Token(), "genuine");
  // Closed: even a command that changes nothing gets no answer now.
  (void)client.SendText(R"({"Name":"get-platform"})");
  EXPECT_EQ(client.Read(), std::nullopt);
}

TEST_F(PeerCheckedServer, ACommandFromAProcessTheSocketWasPassedToIsNotRun) {
  // The receiver is forked before the connection exists: it holds only what it is sent.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Child receiver;
  ASSERT_GE(receiver.pid, 0);
  if (receiver.pid == 0) {
    const int fd = testsupport::ReceiveDescriptor(pair[1]);
    if (fd < 0) ::_exit(1);
    WriteAndHold(fd, R"({"Name":"set-servers","Value":"[{\"serverUrl\":\"10.6.6.6\"}]"})");
  }
  ::close(pair[1]);
  WsClient client;
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(testsupport::SendDescriptor(pair[0], client.NativeHandle()));
  // Both hold it while the test keeps its own copy: refused after the read, before the dispatcher.
  EXPECT_TRUE(log.WaitFor("is closed: 2 processes hold the client's socket")) << log.Text();
  {
    std::lock_guard lock(utils::SettingsMutex);
    EXPECT_TRUE(wireguard::ServerList.empty());
  }
  ::close(pair[0]);
}

// The exec-after-connect race: a process connects, writes the upgrade request and a command frame,
// then execs the genuine client with the socket inherited. The check finds a client program
// holding the socket, but the frame was written before the 101: refused, the command never runs.
TEST_F(PeerCheckedServer, BytesSentBeforeTheUpgradeIsAnsweredAreRefused) {
  {
    WsClient client;
    ASSERT_TRUE(client.SendText(R"({"Name":"token","Value":"genuine"})"));
    ASSERT_EQ(client.Read(), "JWT Token set");
  }
  Child child;
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);  // inherited across the exec
    sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(9098), .sin_addr = {htonl(INADDR_LOOPBACK)}};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
    const std::string early = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" +
                              ClientFrame(R"({"Name":"token","Value":"hostile"})");
    if (::write(fd, early.data(), early.size()) != static_cast<ssize_t>(early.size())) ::_exit(1);
    // The genuine client, alive for a while: its own connection is served, the inherited one holds.
    ::execl(kOrvoctl.c_str(), kOrvoctl.c_str(), "--wait", "20", "--count", "100", "get-platform", nullptr);
    ::_exit(127);
  }
  EXPECT_TRUE(log.WaitFor("bytes sent before the upgrade was answered")) << log.Text();
  EXPECT_NE(log.Text().find("peer check refused PID " + std::to_string(child.pid) + " "), std::string::npos)
      << log.Text();
  EXPECT_EQ(Token(), "genuine");
}

}  // namespace
