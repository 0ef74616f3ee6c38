#pragma once
// Containers for secret bytes that wipe their memory when it is released.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/crypto/Wipe.h"

namespace crypto {

// A fixed-size secret; each copy wipes itself on destruction.
template <std::size_t N>
class SecretBytes {
 public:
  SecretBytes() = default;
  SecretBytes(const SecretBytes&) = default;
  SecretBytes& operator=(const SecretBytes&) = default;
  ~SecretBytes() { Wipe(bytes_); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  std::uint8_t* begin() { return bytes_.data(); }
  std::uint8_t* end() { return bytes_.data() + N; }
  const std::uint8_t* begin() const { return bytes_.data(); }
  const std::uint8_t* end() const { return bytes_.data() + N; }

  std::span<std::uint8_t, N> Span() { return bytes_; }
  std::span<const std::uint8_t, N> Span() const { return bytes_; }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

// Allocator whose released blocks are wiped first, so a growing or dying vector leaves no copy behind.
template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) {}  // NOLINT: allocator rebinding is implicit by design
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) {
    Wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  friend bool operator==(const WipingAllocator&, const WipingAllocator&) { return true; }
};

// A secret of run-time length.
using SecretBuffer = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// A text holding a secret (a key in hex, a configuration with keys): every buffer it lets go of,
// when it grows or dies, is wiped first. Short texts live inside the object; wipe those with Wipe.
using SecretString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

}  // namespace crypto
