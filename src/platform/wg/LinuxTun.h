#pragma once
// A Linux TUN interface (/dev/net/tun): point-to-point, IP packets without a packet
// information header, the name and MTU the caller gives. It goes away when closed. Where the
// kernel allows, it runs with the virtio-net header and TCP segmentation offload: the host
// hands over TCP super-packets, cut into segments here, and receives coalesced ones
// (TunOffload.h).
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/wg/Syscalls.h"
#include "platform/wg/Tun.h"
#include "platform/wg/TunOffload.h"

namespace wg {

class LinuxTun final : public Tun {
 public:
  // offload: try the virtio-net header and TCP segmentation offload (tests turn it off).
  static base::Result<std::unique_ptr<LinuxTun>> Create(const std::string& name, int mtu, bool offload = true);
  ~LinuxTun() override;

  const std::string& Name() const override { return name_; }
  int Mtu() const override { return mtu_; }
  std::size_t BatchSize() const override { return offload_ ? 128 : 64; }
  bool IdleFor(std::chrono::milliseconds period) override;
  bool Offloading() const { return offload_; }
  base::Result<std::size_t> Read(std::span<PacketBuffer> bufs, std::size_t offset) override;
  base::Result<void> Write(std::span<PacketBuffer> bufs, std::size_t offset) override;
  void Close() override;

 private:
  LinuxTun(int fd, std::string name, int mtu, bool offload);
  // Waits until the device is readable; false once closed.
  bool WaitReadable();
  base::Result<std::size_t> ReadPlain(std::span<PacketBuffer> bufs, std::size_t offset);
  base::Result<std::size_t> ReadOffloaded(std::span<PacketBuffer> bufs, std::size_t offset);
  base::Result<void> WritePlain(std::span<PacketBuffer> bufs, std::size_t offset);
  base::Result<void> WriteOffloaded(std::span<PacketBuffer> bufs, std::size_t offset);

  int fd_;
  Waker waker_;
  const std::string name_;
  const int mtu_;
  const bool offload_;
  std::atomic<bool> closed_{false};
  // The offloaded packet being cut into segments, with the header in front; reader only.
  std::unique_ptr<std::uint8_t[]> superPacket_;
  VirtioNetHeader pendingHeader_;
  std::size_t pendingLength_ = 0;
  std::size_t pendingNext_ = 0;
  std::size_t pendingCount_ = 0;
  std::mutex readMutex_;
  std::mutex writeMutex_;
};

}  // namespace wg
