#include "platform/wg/UapiSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "platform/base/Descriptors.h"
#include "platform/crypto/SecretBytes.h"
#include "platform/wg/Device.h"
#include "platform/wg/InPlaceStream.h"
#include "platform/wg/Syscalls.h"

namespace wg {
namespace {

constexpr int kClientTimeoutMs = 5000;
constexpr std::size_t kMaxRequest = 1 << 20;

base::Error Errno(const std::string& what) { return base::Error(what + ": " + std::strerror(errno)); }

// Reads lines from a client, giving up on a client that stalls or sends too much.
class LineReader {
 public:
  LineReader(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {}

  bool Next(crypto::SecretString& line) {
    for (;;) {
      const std::size_t end = buffer_.find('\n');
      if (end != crypto::SecretString::npos) {
        line.assign(buffer_, 0, end);
        buffer_.erase(0, end + 1);
        return true;
      }
      if (buffer_.size() > kMaxRequest || !Fill()) return false;
    }
  }

 private:
  bool Fill() {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int ready = poll(fds, 2, kClientTimeoutMs);
    if (ready <= 0 || (fds[1].revents & POLLIN) != 0) return false;
    char chunk[4096];
    const ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    crypto::Wipe(chunk, static_cast<std::size_t>(n));  // it holds keys too
    return true;
  }

  int fd_;
  int wakeFd_;
  crypto::SecretString buffer_;  // requests carry keys
};

bool WriteAll(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = send(fd, text.data() + done, text.size() - done, base::kSendNoSignal);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string ErrnoLine(const UapiResult& result) {
  return "errno=" + std::to_string(result ? 0 : result.error().code) + "\n\n";
}

// Another live process answering on the path means the interface is taken.
bool SomeoneListens(const sockaddr_un& addr) {
  const int fd = base::OpenSocket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool listening = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return listening;
}

}  // namespace

UapiSocket::UapiSocket(int listenFd, std::string path, Device& device)
    : listenFd_(listenFd), path_(std::move(path)), device_(device) {}

base::Result<std::unique_ptr<UapiSocket>> UapiSocket::Listen(const std::string& directory, const std::string& name,
                                                             Device& device) {
  if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) return base::Fail(Errno("mkdir " + directory));
  const std::string path = directory + "/" + name + ".sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return base::Fail("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (SomeoneListens(addr)) return base::Fail("socket already in use: " + path);
  unlink(path.c_str());
  const int fd = base::OpenSocket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return base::Fail(Errno("socket"));
  // Only root may talk to the device: it hands out keys.
  const mode_t oldMask = umask(0077);
  const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  umask(oldMask);
  if (bound != 0 || listen(fd, 16) != 0) {
    auto error = Errno("bind " + path);
    close(fd);
    return base::Fail(error);
  }
  std::unique_ptr<UapiSocket> server(new UapiSocket(fd, path, device));
  if (!server->waker_.Valid()) return base::Fail(Errno("wake-up descriptor"));
  server->thread_ = std::thread([s = server.get()] { s->Run(); });
  return server;
}

UapiSocket::~UapiSocket() { Close(); }

void UapiSocket::Close() {
  if (closed_) return;
  closed_ = true;
  waker_.Wake();
  if (thread_.joinable()) thread_.join();
  close(listenFd_);
  unlink(path_.c_str());
}

void UapiSocket::Run() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {waker_.Fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) return;
    const int client = base::AcceptConnection(listenFd_);
    if (client < 0) continue;
    Serve(client);
    close(client);
  }
}

void UapiSocket::Serve(int fd) {
  LineReader reader(fd, waker_.Fd());
  // Requests and replies carry keys: every text of them wipes what it lets go.
  crypto::SecretString line;
  while (reader.Next(line)) {
    if (line == "get=1") {
      if (!reader.Next(line) || !line.empty()) return;
      std::string text;
      const crypto::WipeOnExit wipe(text);
      const UapiResult result = device_.UapiGet(text);
      if (!WriteAll(fd, text) || !WriteAll(fd, ErrnoLine(result))) return;
    } else if (line == "set=1") {
      crypto::SecretString body;
      while (reader.Next(line) && !line.empty()) body.append(line).push_back('\n');
      InPlaceStream in(std::string_view(body.data(), body.size()));
      if (!WriteAll(fd, ErrnoLine(device_.UapiSet(in)))) return;
    } else {
      WriteAll(fd, ErrnoLine(UapiFail(EINVAL, "invalid UAPI operation")));
      return;
    }
  }
}

}  // namespace wg
