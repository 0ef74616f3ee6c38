#pragma once
// A macOS utun interface through the kernel-control socket "com.apple.net.utun_control": the
// unit comes from the requested name (utunN is unit N + 1 of the control), every packet carries
// a 4-byte address family header in network order. The interface goes away when closed.
// Built only on Apple platforms; not exercised by the Linux test suite.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/wg/Syscalls.h"
#include "platform/wg/Tun.h"

namespace wg {

class MacUtun final : public Tun {
 public:
  static base::Result<std::unique_ptr<MacUtun>> Create(const std::string& name, int mtu);
  ~MacUtun() override;

  const std::string& Name() const override { return name_; }
  int Mtu() const override { return mtu_; }
  std::size_t BatchSize() const override { return 64; }
  base::Result<std::size_t> Read(std::span<PacketBuffer> bufs, std::size_t offset) override;
  base::Result<void> Write(std::span<PacketBuffer> bufs, std::size_t offset) override;
  void Close() override;

 private:
  MacUtun(int fd, std::string name, int mtu);
  bool WaitReadable();

  int fd_;
  Waker waker_;
  const std::string name_;
  const int mtu_;
  std::atomic<bool> closed_{false};
  std::mutex readMutex_;
  std::mutex writeMutex_;
};

}  // namespace wg
