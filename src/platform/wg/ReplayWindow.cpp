#include "platform/wg/ReplayWindow.h"

#include <algorithm>

namespace wg {

bool ReplayWindow::Accept(std::uint64_t counter, std::uint64_t limit) {
  if (counter >= limit) return false;
  const std::uint64_t block = counter / kBlockBits;
  if (counter > highest_) {
    // Clear the blocks the window slides over (at most the whole ring).
    const std::uint64_t current = highest_ / kBlockBits;
    const std::uint64_t steps = std::min<std::uint64_t>(block - current, kRingBlocks);
    for (std::uint64_t i = 1; i <= steps; ++i) ring_[(current + i) % kRingBlocks] = 0;
    highest_ = counter;
  } else if (highest_ - counter > kWindowSize) {
    return false;
  }
  std::uint64_t& word = ring_[block % kRingBlocks];
  const std::uint64_t bit = 1ULL << (counter % kBlockBits);
  if ((word & bit) != 0) return false;
  word |= bit;
  return true;
}

}  // namespace wg
