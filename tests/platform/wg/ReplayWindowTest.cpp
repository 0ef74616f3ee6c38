#include <gtest/gtest.h>

#include "platform/wg/ReplayWindow.h"

namespace wg {
namespace {

constexpr std::uint64_t kLimit = 1ULL << 60;

TEST(ReplayWindow, AcceptsEachCounterOnce) {
  ReplayWindow w;
  for (std::uint64_t c : {0, 1, 2, 5, 4, 3}) EXPECT_TRUE(w.Accept(c, kLimit)) << c;
  for (std::uint64_t c : {0, 1, 2, 3, 4, 5}) EXPECT_FALSE(w.Accept(c, kLimit)) << c;
}

TEST(ReplayWindow, RefusesCountersOlderThanTheWindow) {
  ReplayWindow w;
  const std::uint64_t top = 100000;
  ASSERT_TRUE(w.Accept(top, kLimit));
  EXPECT_TRUE(w.Accept(top - ReplayWindow::kWindowSize, kLimit)) << "the oldest the window holds";
  EXPECT_FALSE(w.Accept(top - ReplayWindow::kWindowSize - 1, kLimit));
  EXPECT_TRUE(w.Accept(top - 1, kLimit));
}

TEST(ReplayWindow, JumpingAheadForgetsTheOldBits) {
  ReplayWindow w;
  for (std::uint64_t c = 0; c < 300; ++c) ASSERT_TRUE(w.Accept(c, kLimit));
  // Far ahead: every ring block is reused, so counters that map to the same bits are new.
  const std::uint64_t far = 300 + ReplayWindow::kRingBlocks * ReplayWindow::kBlockBits * 3;
  EXPECT_TRUE(w.Accept(far, kLimit));
  EXPECT_TRUE(w.Accept(far - 64, kLimit));
  EXPECT_FALSE(w.Accept(far, kLimit));
  EXPECT_FALSE(w.Accept(5, kLimit)) << "long behind";
}

TEST(ReplayWindow, SlidingByOneBlockKeepsTheRest) {
  ReplayWindow w;
  for (std::uint64_t c = 0; c < 64 * 5; c += 3) ASSERT_TRUE(w.Accept(c, kLimit));
  ASSERT_TRUE(w.Accept(64 * 6 + 1, kLimit));
  for (std::uint64_t c = 0; c < 64 * 5; c += 3) EXPECT_FALSE(w.Accept(c, kLimit)) << c;
  EXPECT_TRUE(w.Accept(64 * 6, kLimit));
}

TEST(ReplayWindow, RefusesCountersAtOrAboveTheLimit) {
  ReplayWindow w;
  EXPECT_FALSE(w.Accept(100, 100));
  EXPECT_FALSE(w.Accept(~0ULL, 100));
  EXPECT_TRUE(w.Accept(99, 100));
}

}  // namespace
}  // namespace wg
