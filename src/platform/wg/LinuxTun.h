#pragma once
// A Linux TUN interface (/dev/net/tun): point-to-point, IP packets without a packet
// information header, the name and MTU the caller gives. It goes away when closed.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/wg/Tun.h"

namespace wg {

class LinuxTun final : public Tun {
 public:
  static base::Result<std::unique_ptr<LinuxTun>> Create(const std::string& name, int mtu);
  ~LinuxTun() override;

  const std::string& Name() const override { return name_; }
  int Mtu() const override { return mtu_; }
  std::size_t BatchSize() const override { return 64; }
  base::Result<std::size_t> Read(std::span<PacketBuffer> bufs, std::size_t offset) override;
  base::Result<void> Write(std::span<PacketBuffer> bufs, std::size_t offset) override;
  void Close() override;

 private:
  LinuxTun(int fd, int wakeFd, std::string name, int mtu);
  // Waits until the device is readable; false once closed.
  bool WaitReadable();

  int fd_;
  int wakeFd_;
  const std::string name_;
  const int mtu_;
  std::atomic<bool> closed_{false};
  std::mutex readMutex_;
  std::mutex writeMutex_;
};

}  // namespace wg
