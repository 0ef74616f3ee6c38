#pragma once
// Sliding-window replay protection for transport counters (RFC 6479): a ring of 64-bit blocks
// that remembers the last 8128 counters below the highest one seen.
#include <array>
#include <cstdint>

namespace wg {

class ReplayWindow {
 public:
  static constexpr std::size_t kBlockBits = 64;
  static constexpr std::size_t kRingBlocks = 128;  // a power of two
  static constexpr std::uint64_t kWindowSize = (kRingBlocks - 1) * kBlockBits;

  // True when counter is below limit, not older than the window and not seen before; the
  // counter is then recorded. Call only for packets that authenticated.
  bool Accept(std::uint64_t counter, std::uint64_t limit);

 private:
  std::uint64_t highest_ = 0;
  std::array<std::uint64_t, kRingBlocks> ring_{};
};

}  // namespace wg
