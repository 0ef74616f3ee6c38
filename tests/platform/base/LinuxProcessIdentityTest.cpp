// The identities against what /proc itself says.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/base/ProcessIdentity.h"
#include "platform/base/TrimSpace.h"
#include "support/TempDir.h"

namespace {

TEST(LinuxProcessIdentity, BootIdentityIsTheKernelsBootIdTrimmed) {
  const std::string file = testsupport::ReadFile("/proc/sys/kernel/random/boot_id");
  ASSERT_EQ(file.back(), '\n');
  auto boot = base::BootIdentity();
  ASSERT_TRUE(boot) << boot.error().Message();
  EXPECT_EQ(*boot, base::TrimSpace(file));
}

// A command name may hold spaces and parentheses: the start must not move when a process takes
// one that would shift the fields for a reader that stops at the first ')'.
TEST(LinuxProcessIdentity, StartIgnoresWhatTheCommandNameHolds) {
  int renamed[2];
  ASSERT_EQ(::pipe(renamed), 0);
  int proceed[2];
  ASSERT_EQ(::pipe(proceed), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char go;
    if (::read(proceed[0], &go, 1) != 1) ::_exit(1);
    ::prctl(PR_SET_NAME, "a) 1 2 (b) 3 4", 0, 0, 0);
    if (::write(renamed[1], "r", 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  const auto before = base::ProcessStart(child);
  ASSERT_EQ(::write(proceed[1], "g", 1), 1);
  char done;
  ASSERT_EQ(::read(renamed[0], &done, 1), 1);
  const auto after = base::ProcessStart(child);
  const std::string stat = testsupport::ReadFile("/proc/" + std::to_string(child) + "/stat");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  for (const int fd : {renamed[0], renamed[1], proceed[0], proceed[1]}) ::close(fd);

  EXPECT_NE(stat.find("(a) 1 2 (b) 3 4)"), std::string::npos) << stat;
  ASSERT_TRUE(before && *before) << (before ? "gone" : before.error().Message());
  ASSERT_TRUE(after && *after) << (after ? "gone" : after.error().Message());
  EXPECT_EQ(**after, **before);
}

}  // namespace
