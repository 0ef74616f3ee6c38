#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/exec/Exec.h"
#include "watchdog/Monitor.h"

namespace {

// A PID that no process holds: a child that has ended and been reaped.
pid_t EndedPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

constexpr const char* kHeader = "  PID TTY           TIME CMD\n";

// What ps printed decides where it answers; where it gives no answer the kernel does, so a failed
// look at a live service never counts as its end.
TEST(ProcessLook, PsAnswersWhereItCanAndTheKernelWhereItCannot) {
  const pid_t live = getpid();
  const pid_t ended = EndedPid();
  const struct {
    const char* what;
    pid_t pid;
    std::string out;
    const char* failure;  // null: exit status 0
    bool running;
  } cases[] = {
      {"listed", live, std::string(kHeader) + std::to_string(live) + " ??  0:00.01 orvo-service\n", nullptr, true},
      {"header alone, exit 1 (ps's no)", ended, kHeader, "exit status 1", false},
      {"header alone with exit 0, live", live, kHeader, nullptr, true},
      {"an error text and exit 1, live", live, "", "exit status 1", true},
      {"ps could not start, live", live, "", "fork/exec ps: too many open files", true},
      {"ps could not start, ended", ended, "", "fork/exec ps: too many open files", false},
      {"exit 0 with nothing printed (table unreadable), live", live, "", nullptr, true},
      {"exit 0 with nothing printed, ended", ended, "", nullptr, false},
      {"killed by a signal, live", live, "", "signal: killed", true},
      {"another status, live", live, kHeader, "exit status 2", true},
      {"no answer for PID 0, which no service has", 0, "", "exit status 1", false},
  };
  for (const auto& c : cases) {
    exec::ScopedRunner runner([&](const exec::Argv& argv) {
      EXPECT_EQ(argv, (exec::Argv{"ps", "-p", std::to_string(c.pid)}));
      exec::Outcome outcome;
      outcome.out = c.out;
      if (c.failure != nullptr) outcome.failure = base::Error(c.failure);
      return outcome;
    });
    EXPECT_EQ(watchdog::checkProcessExists(c.pid), c.running) << c.what;
  }
}

// Against the real ps: this process is running, an ended one is not.
TEST(ProcessLook, TheRealPsTellsRunningFromEnded) {
  EXPECT_TRUE(watchdog::checkProcessExists(getpid()));
  EXPECT_FALSE(watchdog::checkProcessExists(EndedPid()));
}

}  // namespace
