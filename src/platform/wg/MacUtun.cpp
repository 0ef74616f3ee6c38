#include "platform/wg/MacUtun.h"

#include <fcntl.h>
#include <net/if.h>
#include <net/if_utun.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/kern_control.h>
#include <sys/socket.h>
#include <sys/sys_domain.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace wg {
namespace {

constexpr std::size_t kFamilyHeader = 4;

base::Error Errno(const std::string& what) { return base::Error(what + ": " + std::strerror(errno)); }

// "utunN" gives N; anything else is refused, since utun interfaces are named by the kernel.
bool UnitOf(const std::string& name, unsigned& unit) {
  if (name.rfind("utun", 0) != 0 || name.size() == 4) return false;
  const char* begin = name.data() + 4;
  const char* end = name.data() + name.size();
  auto [ptr, ec] = std::from_chars(begin, end, unit);
  return ec == std::errc() && ptr == end;
}

bool SetFlags(int fd) {
  return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0;
}

base::Result<void> SetMtu(const std::string& name, int mtu) {
  const int sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) return base::Fail(Errno("socket"));
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
  ifr.ifr_mtu = mtu;
  const int rc = ioctl(sock, SIOCSIFMTU, &ifr);
  auto error = Errno("set MTU of " + name);
  close(sock);
  if (rc != 0) return base::Fail(error);
  return {};
}

}  // namespace

MacUtun::MacUtun(int fd, std::string name, int mtu) : fd_(fd), name_(std::move(name)), mtu_(mtu) {}

base::Result<std::unique_ptr<MacUtun>> MacUtun::Create(const std::string& name, int mtu) {
  unsigned unit = 0;
  if (!UnitOf(name, unit)) return base::Fail("invalid utun interface name: " + name);
  const int fd = socket(PF_SYSTEM, SOCK_DGRAM, SYSPROTO_CONTROL);
  if (fd < 0) return base::Fail(Errno("socket(PF_SYSTEM)"));
  ctl_info info{};
  std::strncpy(info.ctl_name, UTUN_CONTROL_NAME, sizeof info.ctl_name - 1);
  if (ioctl(fd, CTLIOCGINFO, &info) != 0) {
    auto error = Errno("look up " UTUN_CONTROL_NAME);
    close(fd);
    return base::Fail(error);
  }
  sockaddr_ctl address{};
  address.sc_len = sizeof address;
  address.sc_family = AF_SYSTEM;
  address.ss_sysaddr = AF_SYS_CONTROL;
  address.sc_id = info.ctl_id;
  address.sc_unit = unit + 1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    auto error = Errno("create utun interface " + name);
    close(fd);
    return base::Fail(error);
  }
  char actual[IFNAMSIZ] = {};
  socklen_t length = sizeof actual;
  if (getsockopt(fd, SYSPROTO_CONTROL, UTUN_OPT_IFNAME, actual, &length) != 0 || !SetFlags(fd)) {
    auto error = Errno("set up " + name);
    close(fd);
    return base::Fail(error);
  }
  if (auto set = SetMtu(actual, mtu); !set) {
    close(fd);
    return base::Fail(set.error());
  }
  std::unique_ptr<MacUtun> tun(new MacUtun(fd, actual, mtu));
  if (!tun->waker_.Valid()) return base::Fail(Errno("wake-up descriptor"));
  return tun;
}

MacUtun::~MacUtun() { Close(); }

bool MacUtun::WaitReadable() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {waker_.Fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    if (closed_ || (fds[1].revents & POLLIN) != 0) return false;
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) return true;
  }
}

base::Result<std::size_t> MacUtun::Read(std::span<PacketBuffer> bufs, std::size_t offset) {
  std::lock_guard lock(readMutex_);
  std::size_t count = 0;
  while (count < bufs.size()) {
    if (closed_) return base::Fail("utun device closed");
    PacketBuffer& b = bufs[count];
    // The family header lands in the room in front of the packet.
    const ssize_t n = read(fd_, b.data + offset - kFamilyHeader, b.capacity - offset + kFamilyHeader);
    if (n > static_cast<ssize_t>(kFamilyHeader)) {
      b.size = static_cast<std::size_t>(n) - kFamilyHeader;
      ++count;
      continue;
    }
    if (n >= 0 || errno == EINTR) continue;
    if (errno == EAGAIN) {
      if (count > 0) break;
      if (!WaitReadable()) return base::Fail("utun device closed");
      continue;
    }
    return base::Fail(Errno("read from " + name_));
  }
  return count;
}

base::Result<void> MacUtun::Write(std::span<PacketBuffer> bufs, std::size_t offset) {
  std::lock_guard lock(writeMutex_);
  if (closed_) return base::Fail("utun device closed");
  base::Result<void> result;
  for (PacketBuffer& b : bufs) {
    std::uint8_t* packet = b.data + offset;
    if (b.size == 0) continue;
    const std::uint32_t family = htonl((packet[0] >> 4) == 6 ? AF_INET6 : AF_INET);
    std::memcpy(packet - kFamilyHeader, &family, kFamilyHeader);
    ssize_t n;
    do {
      n = write(fd_, packet - kFamilyHeader, b.size + kFamilyHeader);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && result) result = base::Fail(Errno("write to " + name_));
  }
  return result;
}

void MacUtun::Close() {
  if (closed_.exchange(true)) return;
  waker_.Wake();
  std::lock_guard readLock(readMutex_);
  std::lock_guard writeLock(writeMutex_);
  close(fd_);
}

}  // namespace wg
