#pragma once
// The UDP side of a WireGuard device: one port on IPv4 and IPv6, datagrams in batches.
#include <cstdint>
#include <span>

#include "platform/base/Error.h"
#include "platform/wg/Endpoint.h"

namespace wg {

// A received datagram: its bytes stay valid (and writable, for decryption in place) until the
// next Receive.
struct ReceivedDatagram {
  std::span<std::uint8_t> data;
  Endpoint source;
};

class Bind {
 public:
  virtual ~Bind() = default;

  // Binds the port (0: any free port) and returns the port bound.
  virtual base::Result<std::uint16_t> Open(std::uint16_t port) = 0;
  // Wakes the receiver, whose Receive then returns 0; later sends fail until the next Open.
  virtual void Close() = 0;
  // How many datagrams one Receive may return.
  virtual std::size_t BatchSize() const = 0;
  // Blocks until datagrams arrive; 0 once closed. One receiving thread at a time.
  virtual base::Result<std::size_t> Receive(std::span<ReceivedDatagram> out) = 0;
  // Sends each datagram to the endpoint. Safe from several threads.
  virtual base::Result<void> Send(const Endpoint& to, std::span<const std::span<const std::uint8_t>> datagrams) = 0;
  // The firewall mark of outgoing datagrams (0: none).
  virtual base::Result<void> SetMark(std::uint32_t mark) = 0;
};

}  // namespace wg
