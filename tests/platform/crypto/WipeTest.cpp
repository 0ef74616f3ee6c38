#include "platform/crypto/Wipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

bool AllZero(const auto& bytes) {
  return std::all_of(std::begin(bytes), std::end(bytes), [](auto b) { return b == 0; });
}

TEST(Wipe, WipeOnExitClearsEveryObjectOnEveryExit) {
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint32_t, 4> words{};
  auto fill = [&](bool leaveEarly) {
    const crypto::WipeOnExit wipe(key, words);
    key.fill(0xa5);
    words.fill(0xdeadbeef);
    if (leaveEarly) return;
    key[0] = 1;
  };
  fill(true);
  EXPECT_TRUE(AllZero(key));
  EXPECT_TRUE(AllZero(words));
  fill(false);
  EXPECT_TRUE(AllZero(key));
  EXPECT_TRUE(AllZero(words));
}

}  // namespace
