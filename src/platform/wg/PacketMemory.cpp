#include "platform/wg/PacketMemory.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace wg {

PacketMemory::PacketMemory(std::size_t size) : size_(size) {
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<std::uint8_t*>(mapped);
}

PacketMemory::~PacketMemory() {
  if (data_ != nullptr) munmap(data_, size_);
}

PacketMemory::PacketMemory(PacketMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PacketMemory& PacketMemory::operator=(PacketMemory&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void PacketMemory::Discard() {
  if (data_ == nullptr) return;
#ifdef __APPLE__
  madvise(data_, size_, MADV_FREE_REUSABLE);
#else
  madvise(data_, size_, MADV_DONTNEED);
#endif
}

}  // namespace wg
