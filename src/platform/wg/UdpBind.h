#pragma once
// The default UDP bind: an IPv4 and an IPv6 socket on one port. Datagrams move in batches
// (recvmmsg, sendmmsg) and, where the kernel offers it, in segmentation offload: runs of
// equal-sized datagrams to one endpoint leave as one UDP GSO send, and the socket accepts
// coalesced (GRO) receives, which it splits again. Socket buffers are enlarged so that bursts
// at high rates are not dropped.
#include <netinet/in.h>
#include <netinet/udp.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/wg/Bind.h"
#include "platform/wg/PacketMemory.h"
#include "platform/wg/Syscalls.h"

namespace wg {

class UdpBind final : public Bind {
 public:
  // kOneByOne takes the path of a system without batching or offloads (macOS): no UDP GSO or
  // GRO, one system call per datagram sent or received, a pipe to wake the receiver. Benchmarks
  // and tests run that path here.
  enum class Calls { kBatched, kOneByOne };

  // A socket's receive buffers give their memory back once nothing has arrived for idleRelease.
  static constexpr std::chrono::milliseconds kIdleRelease{5000};

  explicit UdpBind(Calls calls = Calls::kBatched, std::chrono::milliseconds idleRelease = kIdleRelease);
  ~UdpBind() override;

  base::Result<std::uint16_t> Open(std::uint16_t port) override;
  void Close() override;
  std::size_t BatchSize() const override { return kMessages * Segments(); }
  base::Result<std::size_t> Receive(std::span<ReceivedDatagram> out) override;
  base::Result<void> Send(const Endpoint& to, std::span<const std::span<const std::uint8_t>> datagrams) override;
  base::Result<void> SetMark(std::uint32_t mark) override;

 private:
  // Messages per receive call; with GRO each may hold up to kMaxSegments datagrams, so a socket's
  // buffers (allocated when it first receives) take up to kMessages * kMessageRoom of memory.
  static constexpr std::size_t kMessages = 16;
  static constexpr std::size_t kMaxSegments = 64;  // datagrams in one offloaded send or receive
  static constexpr std::size_t kMessageRoom = 65536;

  struct Socket {
    int fd = -1;
    std::atomic<bool> gso{false};  // cleared when the kernel refuses segmentation offload
    bool dry = false;  // the last receive emptied it; the receiving thread only
    PacketMemory buffers;  // kMessages of kMessageRoom; the receiving thread only
    bool holding = false;  // something was received into them since they were last given back
  };

  // Datagrams one received message may hold.
  std::size_t Segments() const { return calls_ == Calls::kBatched ? kMaxSegments : 1; }

  // Receives what is waiting on one socket into out; -1 with errno on failure.
  int ReceiveFrom(Socket& socket, std::span<ReceivedDatagram> out);
  // Sends with or without segmentation offload; -1 with errno on failure.
  int SendOn(Socket& socket, const Endpoint& to, std::span<const std::span<const std::uint8_t>> datagrams, bool gso);
  void CloseSockets();

  const Calls calls_;
  const std::chrono::milliseconds idleRelease_;
  Socket v4_;
  Socket v6_;
  Waker waker_;
  std::atomic<bool> closed_{true};
  bool preferV6_ = false;  // alternates which socket is drained first
  std::mutex receiveMutex_;
};

}  // namespace wg
