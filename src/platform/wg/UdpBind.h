#pragma once
// The default UDP bind: an IPv4 and an IPv6 socket on one port, batched with recvmmsg and
// sendmmsg, with socket buffers enlarged so bursts are not dropped.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/wg/Bind.h"

namespace wg {

class UdpBind final : public Bind {
 public:
  UdpBind();
  ~UdpBind() override;

  base::Result<std::uint16_t> Open(std::uint16_t port) override;
  void Close() override;
  std::size_t BatchSize() const override { return kBatch; }
  base::Result<std::size_t> Receive(std::span<ReceivedDatagram> out) override;
  base::Result<void> Send(const Endpoint& to, std::span<const std::span<const std::uint8_t>> datagrams) override;
  base::Result<void> SetMark(std::uint32_t mark) override;

 private:
  static constexpr std::size_t kBatch = 128;
  static constexpr std::size_t kDatagramRoom = 65536;

  struct Socket {
    int fd = -1;
    std::vector<std::unique_ptr<std::uint8_t[]>> buffers;
  };

  // Receives what is waiting on one socket into out; -1 with errno on failure.
  int ReceiveFrom(Socket& socket, std::span<ReceivedDatagram> out);
  void CloseSockets();

  Socket v4_;
  Socket v6_;
  int wakeFd_;
  std::atomic<bool> closed_{true};
  bool preferV6_ = false;  // alternates which socket is drained first
  std::mutex receiveMutex_;
};

}  // namespace wg
