// A process's identity beyond its PID, and the boot's, read from the running system.
#include "platform/base/ProcessIdentity.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace {

std::string StartOf(pid_t pid) {
  auto start = base::ProcessStart(pid);
  if (!start) {
    ADD_FAILURE() << start.error().Message();
    return "";
  }
  if (!*start) {
    ADD_FAILURE() << "process " << pid << " taken for gone";
    return "";
  }
  return **start;
}

TEST(ProcessIdentity, OwnStartIsStableAndAChildsDiffersUntilItIsReapedAndGone) {
  const std::string own = StartOf(::getpid());
  EXPECT_FALSE(own.empty());
  EXPECT_EQ(StartOf(::getpid()), own);

  // Linux counts starts in clock ticks (10 ms): the child must start in a later one than we did.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::string childs = StartOf(child);
  EXPECT_FALSE(childs.empty());
  EXPECT_NE(childs, own);
  EXPECT_EQ(StartOf(child), childs);

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  auto gone = base::ProcessStart(child);
  ASSERT_TRUE(gone) << gone.error().Message();
  EXPECT_EQ(*gone, std::nullopt);
}

TEST(ProcessIdentity, BootIdentityIsTheSameOnEveryRead) {
  auto boot = base::BootIdentity();
  ASSERT_TRUE(boot) << boot.error().Message();
  EXPECT_FALSE(boot->empty());
  EXPECT_EQ(base::BootIdentity().value_or(""), *boot);
}

}  // namespace
