#include "platform/wg/LinuxTun.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace wg {
namespace {

base::Error Errno(const std::string& what) { return base::Error(what + ": " + std::strerror(errno)); }

// One interface ioctl through a throwaway socket; `set` fills the request's value.
template <typename Fill>
base::Result<void> SetInterface(const std::string& name, unsigned long request, const std::string& what, Fill set) {
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return base::Fail(Errno("socket"));
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
  set(ifr);
  const int rc = ioctl(sock, request, &ifr);
  auto error = Errno(what + " of " + name);
  close(sock);
  if (rc != 0) return base::Fail(error);
  return {};
}

// TUN drops instead of pushing back on TCP when its queue to our reader is full, and TCP then
// halves its window. 500 packets (TUN's default) overflow on one stream's bursts while the reader
// seals and sends one datagram per call; 1000, the Ethernet default, does not.
constexpr int kTxQueueLength = 1000;

}  // namespace

constexpr std::size_t kSuperPacketRoom = kVirtioNetHeaderSize + 65535;

LinuxTun::LinuxTun(int fd, std::string name, int mtu, bool offload)
    : fd_(fd), name_(std::move(name)), mtu_(mtu), offload_(offload) {
  if (offload_) superPacket_ = std::make_unique_for_overwrite<std::uint8_t[]>(kSuperPacketRoom);
}

base::Result<std::unique_ptr<LinuxTun>> LinuxTun::Create(const std::string& name, int mtu, bool offload) {
  if (name.empty() || name.size() >= IFNAMSIZ) return base::Fail("invalid interface name: " + name);
  const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::Fail(Errno("open /dev/net/tun"));
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
  ifr.ifr_flags = static_cast<short>(IFF_TUN | IFF_NO_PI | (offload ? IFF_VNET_HDR : 0));
  if (ioctl(fd, TUNSETIFF, &ifr) != 0) {
    auto error = Errno("create TUN interface " + name);
    close(fd);
    return base::Fail(error);
  }
  if (offload) {
    // Checksums and TCP segmentation left to us; without them the header stays, always empty.
    const unsigned features = TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6;
    const int headerSize = kVirtioNetHeaderSize;
    if (ioctl(fd, TUNSETVNETHDRSZ, &headerSize) != 0 || ioctl(fd, TUNSETOFFLOAD, features) != 0) {
      ioctl(fd, TUNSETOFFLOAD, 0u);
    }
  }
  auto set = SetInterface(ifr.ifr_name, SIOCSIFMTU, "set MTU", [mtu](ifreq& r) { r.ifr_mtu = mtu; });
  if (set) {
    set = SetInterface(ifr.ifr_name, SIOCSIFTXQLEN, "set queue length", [](ifreq& r) { r.ifr_qlen = kTxQueueLength; });
  }
  if (!set) {
    close(fd);
    return base::Fail(set.error());
  }
  std::unique_ptr<LinuxTun> tun(new LinuxTun(fd, ifr.ifr_name, mtu, offload));
  if (!tun->waker_.Valid()) return base::Fail(Errno("wake-up descriptor"));
  return tun;
}

LinuxTun::~LinuxTun() { Close(); }

bool LinuxTun::WaitReadable() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {waker_.Fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    if (closed_ || (fds[1].revents & POLLIN) != 0) return false;
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) return true;
  }
}

bool LinuxTun::IdleFor(std::chrono::milliseconds period) {
  std::lock_guard lock(readMutex_);
  if (pendingNext_ < pendingCount_) return false;  // segments of a super-packet still to hand over
  pollfd fds[2] = {{fd_, POLLIN, 0}, {waker_.Fd(), POLLIN, 0}};
  return poll(fds, 2, static_cast<int>(period.count())) == 0;
}

base::Result<std::size_t> LinuxTun::Read(std::span<PacketBuffer> bufs, std::size_t offset) {
  std::lock_guard lock(readMutex_);
  return offload_ ? ReadOffloaded(bufs, offset) : ReadPlain(bufs, offset);
}

base::Result<std::size_t> LinuxTun::ReadOffloaded(std::span<PacketBuffer> bufs, std::size_t offset) {
  std::size_t count = 0;
  for (;;) {
    // First the rest of a super-packet that did not fit last time.
    const std::span<const std::uint8_t> pending(superPacket_.get() + kVirtioNetHeaderSize, pendingLength_);
    for (; pendingNext_ < pendingCount_ && count < bufs.size(); ++pendingNext_) {
      if (WriteSegment(pendingHeader_, pending, pendingNext_, bufs[count], offset)) ++count;
    }
    if (count == bufs.size()) return count;
    if (closed_) return base::Fail("TUN device closed");
    const ssize_t n = read(fd_, superPacket_.get(), kSuperPacketRoom);
    if (n >= static_cast<ssize_t>(kVirtioNetHeaderSize)) {
      std::memcpy(&pendingHeader_, superPacket_.get(), kVirtioNetHeaderSize);
      pendingLength_ = static_cast<std::size_t>(n) - kVirtioNetHeaderSize;
      pendingNext_ = 0;
      pendingCount_ = SegmentCount(pendingHeader_, {superPacket_.get() + kVirtioNetHeaderSize, pendingLength_});
      continue;
    }
    if (n >= 0 || errno == EINTR) continue;
    if (errno == EAGAIN) {
      if (count > 0) return count;
      if (!WaitReadable()) return base::Fail("TUN device closed");
      continue;
    }
    return base::Fail(Errno("read from " + name_));
  }
}

base::Result<std::size_t> LinuxTun::ReadPlain(std::span<PacketBuffer> bufs, std::size_t offset) {
  std::size_t count = 0;
  while (count < bufs.size()) {
    if (closed_) return base::Fail("TUN device closed");
    PacketBuffer& b = bufs[count];
    const ssize_t n = read(fd_, b.data + offset, b.capacity - offset);
    if (n > 0) {
      b.size = static_cast<std::size_t>(n);
      ++count;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (count > 0) break;  // hand over what is there rather than wait for more
      if (!WaitReadable()) return base::Fail("TUN device closed");
      continue;
    }
    return base::Fail(Errno("read from " + name_));
  }
  return count;
}

base::Result<void> LinuxTun::Write(std::span<PacketBuffer> bufs, std::size_t offset) {
  std::lock_guard lock(writeMutex_);
  if (closed_) return base::Fail("TUN device closed");
  return offload_ ? WriteOffloaded(bufs, offset) : WritePlain(bufs, offset);
}

base::Result<void> LinuxTun::WriteOffloaded(std::span<PacketBuffer> bufs, std::size_t offset) {
  if (offset < kVirtioNetHeaderSize) return base::Fail("no room for the virtio-net header");
  base::Result<void> result;
  std::vector<iovec> iov;
  for (const CoalescedPacket& c : CoalesceTcp(bufs, offset)) {
    std::uint8_t* packet = bufs[c.first].data + offset;
    std::memcpy(packet - kVirtioNetHeaderSize, &c.header, kVirtioNetHeaderSize);
    iov.assign(1, iovec{packet - kVirtioNetHeaderSize, kVirtioNetHeaderSize + bufs[c.first].size});
    for (std::size_t i : c.appended) {
      const auto payload = TcpPayload({bufs[i].data + offset, bufs[i].size});
      iov.push_back(iovec{const_cast<std::uint8_t*>(payload.data()), payload.size()});
    }
    ssize_t n;
    do {
      n = writev(fd_, iov.data(), static_cast<int>(iov.size()));
    } while (n < 0 && errno == EINTR);
    if (n < 0 && result) result = base::Fail(Errno("write to " + name_));
  }
  return result;
}

base::Result<void> LinuxTun::WritePlain(std::span<PacketBuffer> bufs, std::size_t offset) {
  base::Result<void> result;
  for (PacketBuffer& b : bufs) {
    ssize_t n;
    do {
      n = write(fd_, b.data + offset, b.size);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && result) result = base::Fail(Errno("write to " + name_));
  }
  return result;
}

void LinuxTun::Close() {
  if (closed_.exchange(true)) return;
  waker_.Wake();
  // Wait for a reader or writer in progress before the descriptor goes.
  std::lock_guard readLock(readMutex_);
  std::lock_guard writeLock(writeMutex_);
  close(fd_);
}

}  // namespace wg
