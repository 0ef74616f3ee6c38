#include "platform/wg/UdpBind.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <array>
#include <cstring>

#include "platform/base/Descriptors.h"
#include "platform/wg/Syscalls.h"

namespace wg {
namespace {

// As large as the kernel allows root: bursts at gigabit rates overflow the defaults.
constexpr int kSocketBufferBytes = 7 << 20;

base::Error Errno(const std::string& what) { return base::Error(what + ": " + std::strerror(errno)); }

void EnlargeBuffers(int fd) {
  for (int option : {SO_RCVBUF, SO_SNDBUF}) {
#ifdef __linux__
    // Root may go past the host's limit.
    const int force = option == SO_RCVBUF ? SO_RCVBUFFORCE : SO_SNDBUFFORCE;
    if (setsockopt(fd, SOL_SOCKET, force, &kSocketBufferBytes, sizeof kSocketBufferBytes) == 0) continue;
#endif
    setsockopt(fd, SOL_SOCKET, option, &kSocketBufferBytes, sizeof kSocketBufferBytes);
  }
}

// A socket of the family bound to port; -1 with errno set on failure.
int BindSocket(int family, std::uint16_t port, UdpBind::Calls calls) {
  const int fd = base::OpenSocket(family, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  int rc;
  if (family == AF_INET) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    const int one = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(port);
    rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  if (rc != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  EnlargeBuffers(fd);
#ifdef UDP_GRO
  // Coalesced receives are optional: without them datagrams simply come one by one.
  const int on = 1;
  if (calls == UdpBind::Calls::kBatched) setsockopt(fd, IPPROTO_UDP, UDP_GRO, &on, sizeof on);
#else
  (void)calls;
#endif
  return fd;
}

std::uint16_t LocalPort(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return addr.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port)
                                   : ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
}

}  // namespace

UdpBind::UdpBind(Calls calls, std::chrono::milliseconds idleRelease)
    : calls_(calls),
      idleRelease_(idleRelease),
      waker_(calls == Calls::kOneByOne ? Waker::Kind::kPipe : Waker::Kind::kNative) {
#ifdef UDP_SEGMENT
  for (Socket* s : {&v4_, &v6_}) s->gso = calls_ == Calls::kBatched;
#endif
}

UdpBind::~UdpBind() { Close(); }

base::Result<std::uint16_t> UdpBind::Open(std::uint16_t port) {
  std::lock_guard lock(receiveMutex_);
  if (!closed_) CloseSockets();
  if (!waker_.Valid()) return base::Fail("no wake-up descriptor");
  waker_.Drain();
  // With a random port, the IPv6 half may find it taken: try a few ports.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd4 = BindSocket(AF_INET, port, calls_);
    if (fd4 < 0) return base::Fail(Errno("listen on UDP port " + std::to_string(port)));
    const std::uint16_t actual = LocalPort(fd4);
    const int fd6 = BindSocket(AF_INET6, actual, calls_);
    if (fd6 < 0 && errno == EADDRINUSE && port == 0) {
      close(fd4);
      continue;
    }
    if (fd6 < 0 && errno != EAFNOSUPPORT) {
      auto error = Errno("listen on UDP port " + std::to_string(actual) + " (IPv6)");
      close(fd4);
      return base::Fail(error);
    }
    v4_.fd = fd4;
    v6_.fd = fd6;
    v4_.dry = v6_.dry = false;
    closed_ = false;
    return actual;
  }
  return base::Fail("no free UDP port for IPv4 and IPv6");
}

void UdpBind::CloseSockets() {
  for (Socket* s : {&v4_, &v6_}) {
    if (s->fd >= 0) close(s->fd);
    s->fd = -1;
  }
}

void UdpBind::Close() {
  if (closed_.exchange(true)) return;
  waker_.Wake();
  std::lock_guard lock(receiveMutex_);
  CloseSockets();
}

int UdpBind::ReceiveFrom(Socket& socket, std::span<ReceivedDatagram> out) {
  // Each message may hold up to Segments() coalesced datagrams: ask for no more than fit.
  const std::size_t n = std::min(kMessages, out.size() / Segments());
  if (socket.fd < 0 || n == 0) return 0;
  // Memory only for a socket that is used: an IPv4 tunnel never fills the IPv6 socket's.
  if (!socket.buffers) socket.buffers = PacketMemory(kMessages * kMessageRoom);
  mmsghdr msgs[kMessages];
  iovec iovs[kMessages];
  sockaddr_storage names[kMessages];
  alignas(cmsghdr) std::uint8_t controls[kMessages][CMSG_SPACE(sizeof(int))];
  for (std::size_t i = 0; i < n; ++i) {
    iovs[i] = iovec{socket.buffers.Data() + i * kMessageRoom, kMessageRoom};
    msgs[i] = mmsghdr{};
    msgs[i].msg_hdr.msg_iov = &iovs[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
    msgs[i].msg_hdr.msg_name = &names[i];
    msgs[i].msg_hdr.msg_namelen = sizeof names[i];
    msgs[i].msg_hdr.msg_control = controls[i];
    msgs[i].msg_hdr.msg_controllen = sizeof controls[i];
  }
  const int got = calls_ == Calls::kBatched
                      ? recvmmsg(socket.fd, msgs, static_cast<unsigned>(n), MSG_DONTWAIT, nullptr)
                      : ReceiveEach(socket.fd, msgs, static_cast<unsigned>(n), MSG_DONTWAIT);
  // Fewer messages than asked for: the socket had no more.
  socket.dry = got < static_cast<int>(n);
  if (got <= 0) return got < 0 && (errno == EAGAIN || errno == EINTR) ? 0 : got;
  socket.holding = true;
  std::size_t kept = 0;
  for (int i = 0; i < got; ++i) {
    const msghdr& m = msgs[i].msg_hdr;
    auto source = Endpoint::FromSockaddr(reinterpret_cast<const sockaddr*>(&names[i]), m.msg_namelen);
    if (!source || (m.msg_flags & MSG_TRUNC) != 0) continue;
    std::size_t segment = msgs[i].msg_len;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(const_cast<msghdr*>(&m), c)) {
#ifdef UDP_GRO
      if (c->cmsg_level == IPPROTO_UDP && c->cmsg_type == UDP_GRO) {
        int size = 0;
        std::memcpy(&size, CMSG_DATA(c), sizeof size);
        if (size > 0) segment = static_cast<std::size_t>(size);
      }
#endif
    }
    std::uint8_t* data = socket.buffers.Data() + static_cast<std::size_t>(i) * kMessageRoom;
    for (std::size_t at = 0; at < msgs[i].msg_len && kept < out.size(); at += segment) {
      const std::size_t size = std::min<std::size_t>(segment, msgs[i].msg_len - at);
      out[kept++] = ReceivedDatagram{{data + at, size}, *source};
    }
  }
  return static_cast<int>(kept);
}

base::Result<std::size_t> UdpBind::Receive(std::span<ReceivedDatagram> out) {
  std::lock_guard lock(receiveMutex_);
  for (;;) {
    if (closed_) return 0;
    // Drain without waiting first: under load the sockets rarely run dry. A socket that ran dry
    // is read again only once poll finds it readable, which spares a system call on every
    // wake-up for the socket that gets nothing (mostly the IPv6 one).
    Socket& first = preferV6_ ? v6_ : v4_;
    Socket& second = preferV6_ ? v4_ : v6_;
    preferV6_ = !preferV6_;
    const int a = first.dry ? 0 : ReceiveFrom(first, out);
    if (a < 0) return base::Fail(Errno("receive"));
    const int b = second.dry ? 0 : ReceiveFrom(second, out.subspan(static_cast<std::size_t>(a)));
    if (b < 0) return base::Fail(Errno("receive"));
    if (a + b > 0) return static_cast<std::size_t>(a + b);
    pollfd fds[3] = {{waker_.Fd(), POLLIN, 0}, {v4_.fd, POLLIN, 0}, {v6_.fd, POLLIN, 0}};
    // While a socket holds received data in its buffers, wait only so long before giving the
    // pages back: an idle tunnel then costs no buffer memory.
    const bool holding = v4_.holding || v6_.holding;
    const int ready = poll(fds, v6_.fd >= 0 ? 3 : 2, holding ? static_cast<int>(idleRelease_.count()) : -1);
    if (ready < 0 && errno != EINTR) return base::Fail(Errno("poll"));
    if (ready == 0) {
      for (Socket* s : {&v4_, &v6_}) {
        s->buffers.Discard();
        s->holding = false;
      }
    }
    v4_.dry = fds[1].revents == 0;
    v6_.dry = v6_.fd < 0 || fds[2].revents == 0;
  }
}

int UdpBind::SendOn(Socket& socket, const Endpoint& to, std::span<const std::span<const std::uint8_t>> datagrams,
                    bool gso) {
  constexpr std::size_t kMaxOffloadBytes = 64000;
  thread_local std::vector<mmsghdr> msgs;
  thread_local std::vector<iovec> iovs;
  thread_local std::vector<std::array<std::uint8_t, CMSG_SPACE(sizeof(std::uint16_t))>> controls;
  msgs.clear();
  iovs.resize(datagrams.size());
  controls.resize(datagrams.size());
  // Groups of equal-sized datagrams (the last may be shorter) become one message each.
  for (std::size_t i = 0; i < datagrams.size();) {
    const std::size_t segment = datagrams[i].size();
    std::size_t end = i + 1;
    std::size_t bytes = segment;
    while (gso && end < datagrams.size() && end - i < kMaxSegments && bytes + datagrams[end].size() <= kMaxOffloadBytes &&
           datagrams[end].size() <= segment && datagrams[end - 1].size() == segment) {
      bytes += datagrams[end].size();
      ++end;
    }
    for (std::size_t k = i; k < end; ++k) {
      iovs[k] = iovec{const_cast<std::uint8_t*>(datagrams[k].data()), datagrams[k].size()};
    }
    mmsghdr m{};
    m.msg_hdr.msg_name = const_cast<sockaddr*>(to.Sockaddr());
    m.msg_hdr.msg_namelen = to.SockaddrLength();
    m.msg_hdr.msg_iov = &iovs[i];
    m.msg_hdr.msg_iovlen = static_cast<decltype(m.msg_hdr.msg_iovlen)>(end - i);  // int on the Mac
#ifdef UDP_SEGMENT
    if (end - i > 1) {
      auto& control = controls[msgs.size()];
      control.fill(0);
      m.msg_hdr.msg_control = control.data();
      m.msg_hdr.msg_controllen = control.size();
      cmsghdr* c = CMSG_FIRSTHDR(&m.msg_hdr);
      c->cmsg_level = IPPROTO_UDP;
      c->cmsg_type = UDP_SEGMENT;
      c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
      const auto size = static_cast<std::uint16_t>(segment);
      std::memcpy(CMSG_DATA(c), &size, sizeof size);
    }
#endif
    msgs.push_back(m);
    i = end;
  }
  for (std::size_t done = 0; done < msgs.size();) {
    const auto count = static_cast<unsigned>(msgs.size() - done);
    const int sent = calls_ == Calls::kBatched ? sendmmsg(socket.fd, msgs.data() + done, count, 0)
                                               : SendEach(socket.fd, msgs.data() + done, count, 0);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<std::size_t>(sent);
  }
  return 0;
}

base::Result<void> UdpBind::Send(const Endpoint& to, std::span<const std::span<const std::uint8_t>> datagrams) {
  Socket& socket = to.IsV4() ? v4_ : v6_;
  if (closed_ || socket.fd < 0) return base::Fail("bind closed");
  const bool gso = socket.gso.load(std::memory_order_relaxed);
  if (SendOn(socket, to, datagrams, gso) == 0) return {};
  // A kernel or route without segmentation offload: send datagram by datagram from now on.
  if (gso && (errno == EIO || errno == EINVAL || errno == ENOPROTOOPT || errno == EOPNOTSUPP)) {
    socket.gso.store(false, std::memory_order_relaxed);
    if (SendOn(socket, to, datagrams, false) == 0) return {};
  }
  return base::Fail(Errno("send to " + to.ToString()));
}

base::Result<void> UdpBind::SetMark(std::uint32_t mark) {
#ifdef SO_MARK
  for (const Socket* s : {&v4_, &v6_}) {
    if (s->fd >= 0 && setsockopt(s->fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
      return base::Fail(Errno("set firewall mark"));
    }
  }
#else
  (void)mark;  // no firewall marks on this system
#endif
  return {};
}

}  // namespace wg
