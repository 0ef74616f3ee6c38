#include <gtest/gtest.h>

#include "platform/wg/RateLimiter.h"

namespace wg {
namespace {

int AllowedOf(RateLimiter& limiter, const char* source, TimePoint now, int tries) {
  int allowed = 0;
  for (int i = 0; i < tries; ++i) allowed += limiter.Allow(*Endpoint::Parse(source), now) ? 1 : 0;
  return allowed;
}

TEST(RateLimiter, AllowsABurstOfFiveThenTwentyASecond) {
  RateLimiter limiter;
  const TimePoint t0{};
  EXPECT_EQ(AllowedOf(limiter, "192.0.2.1:1", t0, 10), 5);
  EXPECT_EQ(AllowedOf(limiter, "192.0.2.1:1", t0 + 49ms, 1), 0);
  EXPECT_EQ(AllowedOf(limiter, "192.0.2.1:1", t0 + 50ms, 3), 1) << "one more each 50 ms";
  EXPECT_EQ(AllowedOf(limiter, "192.0.2.1:2", t0 + 50ms, 1), 0) << "the port does not matter";
  EXPECT_EQ(AllowedOf(limiter, "192.0.2.2:1", t0 + 50ms, 10), 5) << "another address has its own bucket";
  EXPECT_EQ(AllowedOf(limiter, "192.0.2.1:1", t0 + 10s, 10), 5) << "refilled, but never beyond the burst";
}

TEST(RateLimiter, Ipv6AddressesCountByTheirSlash64) {
  RateLimiter limiter;
  const TimePoint t0{};
  EXPECT_EQ(AllowedOf(limiter, "[2001:db8:1:2::1]:1", t0, 3), 3);
  EXPECT_EQ(AllowedOf(limiter, "[2001:db8:1:2::ffff]:1", t0, 10), 2) << "same /64";
  EXPECT_EQ(AllowedOf(limiter, "[2001:db8:1:3::1]:1", t0, 10), 5) << "another /64";
}

}  // namespace
}  // namespace wg
