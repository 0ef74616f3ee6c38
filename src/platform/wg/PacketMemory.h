#pragma once
// The memory of one thread's packet buffers: a single anonymous mapping. A page costs memory only
// once a packet has been written into it, and an idle thread hands its pages back without moving
// the buffers, so the pointers into it stay valid.
#include <cstddef>
#include <cstdint>

namespace wg {

class PacketMemory {
 public:
  PacketMemory() = default;
  // Throws std::bad_alloc when the range cannot be mapped.
  explicit PacketMemory(std::size_t size);
  ~PacketMemory();
  PacketMemory(PacketMemory&& other) noexcept;
  PacketMemory& operator=(PacketMemory&& other) noexcept;
  PacketMemory(const PacketMemory&) = delete;
  PacketMemory& operator=(const PacketMemory&) = delete;

  std::uint8_t* Data() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }

  // Gives the pages back to the system; what they held is gone.
  void Discard();

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace wg
