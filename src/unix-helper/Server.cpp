#include "unix-helper/Server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <list>
#include <mutex>
#include <thread>

#include "config/PeerCheck.h"
#include "config/PeerPolicy.h"
#include "platform/base/DescriptorLimit.h"
#include "platform/base/Descriptors.h"
#include "platform/base/ErrnoText.h"
#include "platform/base/Log.h"
#include "platform/peer/PeerCheck.h"
#include "unix-helper/ServiceControl.h"

namespace unixHelper {
namespace {

constexpr std::size_t kReadSize = 512;
// The socket is open to every local user: a caller that connects and stays silent must not hold a
// thread and a descriptor of this root process for ever. The UI writes its command at once.
constexpr int kReadLimitSeconds = 5;
// After a failed accept (no descriptors left, say), a pause instead of a busy loop that floods the log.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Callers served at once, each on a thread of its own, so that silent callers cannot take every
// thread and descriptor of this root process. At the cap the caller that has waited longest
// without sending its command makes room (the UI writes its command at once, so callers that
// reconnect while silent cannot keep it out); when all are past their command, the newcomer is
// closed at once.
constexpr int kMaxConnections = 32;
std::atomic<int> connections{0};
std::mutex waitingMutex;
std::list<int> waiting;  // connections still before their command, oldest first

// Ends the oldest silent caller's read (its thread then closes it); false when there is none.
bool DropOldestWaiting() {
  std::lock_guard lock(waitingMutex);
  if (waiting.empty()) return false;
  (void)::shutdown(waiting.front(), SHUT_RDWR);
  waiting.pop_front();
  return true;
}

// Network errors worded as the system's socket layer reports them: "listen unix PATH: bind: ...".
base::Error NetError(std::string_view op, std::string_view address, std::string_view step, int err) {
  return base::Error(fmt::format("{} unix {}: {}: {}", op, address, step, base::ErrnoText(err)));
}

std::string Reply(const std::string& command) {
  if (command == "stop-service") {
    auto stopped = stopService();
    return stopped ? "🛑 Service stopped" : "❌ " + stopped.error().Message();
  }
  if (command == "start-service") {
    auto started = startService();
    return started ? "✅ Service started" : "❌ " + started.error().Message();
  }
  return "❓ Unknown command";
}

}  // namespace

base::Result<int> Listen(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return base::Fail(NetError("listen", path, "bind", ENAMETOOLONG));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());  // a socket file left by an earlier run would block the bind
  const int fd = base::OpenSocket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return base::Fail(NetError("listen", path, "socket", errno));
  const char* step = nullptr;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    step = "bind";
  } else if (::listen(fd, SOMAXCONN) != 0) {
    step = "listen";
  }
  if (step != nullptr) {
    const int err = errno;
    ::close(fd);
    return base::Fail(NetError("listen", path, step, err));
  }
  (void)::chmod(path.c_str(), 0666);  // without it the socket keeps the umask's permissions
  return fd;
}

void handleConnection(int connection, const peer::Policy* policy) {
  const timeval limit{.tv_sec = kReadLimitSeconds, .tv_usec = 0};
  (void)::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  {
    std::lock_guard lock(waitingMutex);
    waiting.push_back(connection);
  }
  char buffer[kReadSize];
  ssize_t n;
  do {
    n = ::read(connection, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  {
    // Out of the list before the descriptor can be closed and its number reused.
    std::lock_guard lock(waitingMutex);
    waiting.remove(connection);
  }
  if (n <= 0) {
    const std::string peer = std::string(socketPath) + "->";
    std::string reason = "EOF";
    if (n < 0) {
      reason = errno == EAGAIN || errno == EWOULDBLOCK ? fmt::format("read unix {}: i/o timeout", peer)
                                                       : NetError("read", peer, "read", errno).Message();
    }
    base::Logf("❌ Failed to read: {}", reason);
    ::close(connection);
    return;
  }
  const std::string command(buffer, static_cast<std::size_t>(n));
  base::Logf("📩 Received command: {}", command);
  std::string response;
  // Read first: a caller closed on with its command unread would see a reset, not the refusal.
  if (const auto verdict = policy ? peer::CheckLocalCaller(connection, *policy) : peer::Verdict{.allowed = true};
      !verdict.allowed) {
    base::Logf("❌ Peer check refused {}: {}", verdict.peer, verdict.reason);
    response = "❌ Refused: not the desktop UI";
  } else {
    response = Reply(command);
  }
  // A caller that went away must not end the helper with SIGPIPE.
  (void)::send(connection, response.data(), response.size(), base::kSendNoSignal);
  ::close(connection);
}

int Main() {
  base::RaiseDescriptorLimit();  // launchd's soft limit of 256 would let a few callers starve the UI
  const peer::Policy* policy = nullptr;
  if constexpr (config::PeerCheck) {
    const auto& configured = config::PeerPolicy();
    if (!configured) {
      base::Logf("❌ The peer settings are invalid: {}", configured.error().Message());
      return 1;
    }
    policy = &*configured;
  }
  auto listener = Listen(socketPath);
  if (!listener) {
    base::Logf("❌ Failed to listen on socket: {}", listener.error().Message());
    return 1;
  }
  base::Log("🚀 orvo-helper running and waiting for commands...");
  for (;;) {
    const int connection = base::AcceptConnection(*listener);
    if (connection < 0) {
      if (errno == EINTR) continue;
      base::Logf("❌ Accept error: {}", NetError("accept", socketPath, "accept", errno).Message());
      std::this_thread::sleep_for(kAcceptPause);
      continue;
    }
    if (connections.load() >= kMaxConnections && !DropOldestWaiting()) {
      ::close(connection);
      continue;
    }
    ++connections;
    try {
      std::thread([connection, policy] {
        handleConnection(connection, policy);
        --connections;
      }).detach();
    } catch (const std::system_error& e) {
      --connections;
      base::Logf("❌ Accept error: {}", e.what());
      ::close(connection);
    }
  }
}

}  // namespace unixHelper
