#pragma once
// A TUN device as the WireGuard device uses it: IP packets in and out, in batches.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "platform/base/Error.h"

namespace wg {

// A packet buffer: capacity bytes at data. Packets are placed at an offset inside so that the
// bytes in front of them can take a header without copying.
struct PacketBuffer {
  std::uint8_t* data = nullptr;
  std::size_t capacity = 0;
  std::size_t size = 0;  // of the packet, which starts at the agreed offset
};

class Tun {
 public:
  virtual ~Tun() = default;

  virtual const std::string& Name() const = 0;
  virtual int Mtu() const = 0;
  // How many buffers one Read may fill.
  virtual std::size_t BatchSize() const = 0;

  // Blocks until at least one packet arrived; fills bufs[i] (packet at data + offset, length in
  // size) and returns how many. Fails once the device is closed.
  virtual base::Result<std::size_t> Read(std::span<PacketBuffer> bufs, std::size_t offset) = 0;

  // Waits up to `period` for something to read and says whether nothing came: the reader then
  // gives its buffers' memory back. A device that cannot wait says false, and Read blocks as ever.
  virtual bool IdleFor(std::chrono::milliseconds period) {
    (void)period;
    return false;
  }

  // Writes each packet at bufs[i].data + offset, bufs[i].size bytes long; the offset bytes in
  // front of each packet may be overwritten.
  virtual base::Result<void> Write(std::span<PacketBuffer> bufs, std::size_t offset) = 0;

  // Wakes a blocked Read, which then fails; later calls fail. The interface goes away.
  virtual void Close() = 0;
};

}  // namespace wg
