#include "platform/base/DescriptorLimit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

namespace {

rlimit Current() {
  rlimit limit{};
  EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  return limit;
}

// launchd's 256 goes up to what the service wants, never past the hard limit; a higher limit stays.
TEST(DescriptorLimit, SoftLimitIsRaisedButNeverLowered) {
  const rlimit original = Current();
  const rlim_t wanted = std::min<rlim_t>(base::kWantedDescriptors, original.rlim_max);
  const struct {
    rlim_t soft;
    rlim_t expected;
  } cases[] = {{256, wanted}, {wanted, wanted}, {original.rlim_max, original.rlim_max}};
  for (const auto& c : cases) {
    rlimit set = original;
    set.rlim_cur = c.soft;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &set), 0);
    EXPECT_EQ(base::RaiseDescriptorLimit(), c.expected) << "from " << c.soft;
    EXPECT_EQ(Current().rlim_cur, c.expected);
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
}

}  // namespace
