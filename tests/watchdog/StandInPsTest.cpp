// The watchdog's look at the service through the stand-in's ps, which prints what a Mac's prints and
// fails as a Mac's can: an unreadable process table (exit 0, nothing printed) or a ps that cannot
// start. Neither may turn a live service into a dead one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/MachostLab.h"
#include "watchdog/Monitor.h"

namespace {

using testsupport::MachostLab;

pid_t EndedPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

TEST(StandInPs, EveryAnswerOfTheMacsPsIsReadRight) {
  MachostLab lab;
  const pid_t live = getpid();
  const pid_t ended = EndedPid();
  const struct {
    const char* what;
    std::vector<std::string> fault;  // machost arguments; empty: none
  } cases[] = {
      {"ps as it is", {}},
      {"an unreadable process table", {"fail", "--status", "0", "ps"}},
      {"a ps that cannot start", {"fail", "--status", "126", "--stderr", "ps: Operation not permitted", "ps"}},
      {"a ps that hangs", {"delay", "600", "ps"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MachostLab::Machost({"clear-faults"});
    if (!c.fault.empty()) MachostLab::Machost(c.fault);
    EXPECT_TRUE(watchdog::checkProcessExists(live));
    EXPECT_FALSE(watchdog::checkProcessExists(ended));
  }
}

}  // namespace
