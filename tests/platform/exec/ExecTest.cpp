#include "platform/exec/Exec.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/TempDir.h"

TEST(Exec, FailureTextIsTheStatusNeverTheOutput) {
  const struct {
    exec::Argv argv;
    std::optional<std::string> failure;
  } cases[] = {
      {{"true"}, std::nullopt},
      {{"sh", "-c", "echo secret-output; exit 3"}, "exit status 3"},
      {{"sh", "-c", "kill -TERM $$"}, "signal: Terminated"},
      {{"no-such-program-here"}, "exec: \"no-such-program-here\": executable file not found in $PATH"},
      {{"/no/such/program"}, "fork/exec /no/such/program: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = exec::Run(c.argv);
    if (c.failure) {
      ASSERT_FALSE(r.has_value()) << c.argv[0];
      EXPECT_EQ(r.error().Message(), *c.failure);
    } else {
      EXPECT_TRUE(r.has_value()) << c.argv[0];
    }
  }
}

TEST(Exec, OutputsAreCapturedSeparatelyOrCombined) {
  const exec::Argv argv = {"sh", "-c", "printf out; printf err >&2"};
  EXPECT_EQ(exec::Output(argv).value(), "out");
  EXPECT_EQ(exec::CombinedOutput(argv).value(), "outerr");
  const auto o = exec::RunCapture(argv);
  EXPECT_EQ(o.out, "out");
  EXPECT_EQ(o.err, "err");
  EXPECT_FALSE(o.failure.has_value());
  // Arguments are passed as they are: no shell sees them.
  EXPECT_EQ(exec::Output({"printf", "%s", "a b; $(echo no)"}).value(), "a b; $(echo no)");
}

TEST(Exec, LargeOutputOnBothStreamsDoesNotDeadlock) {
  auto o = exec::RunCapture({"sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
  EXPECT_EQ(o.out.size(), 300000u);
  EXPECT_EQ(o.err.size(), 300000u);
}

TEST(Exec, StartedProcessInItsOwnGroupIsKilledWithItsChildren) {
  testsupport::TempDir dir;
  const auto pidFile = dir.Path() / "child.pid";
  auto p = exec::Start({"sh", "-c", "sleep 30 & echo $! > " + pidFile.string() + "; wait"},
                       {.newProcessGroup = true, .stdoutPath = "", .stderrPath = ""});
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  EXPECT_EQ(getpgid(p->Pid()), p->Pid());
  std::string child;
  for (int i = 0; i < 200 && child.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    child = testsupport::ReadFile(pidFile);
  }
  ASSERT_FALSE(child.empty());
  ASSERT_TRUE(p->Kill(SIGTERM, true).has_value());
  EXPECT_EQ(p->Wait().error().Message(), "signal: Terminated");
  const pid_t childPid = std::stoi(child);
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = kill(childPid, 0) != 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the group's other member survived";
}

TEST(Exec, StartWritesOutputToFiles) {
  testsupport::TempDir dir;
  const auto log = (dir.Path() / "both.log").string();
  auto p = exec::Start({"sh", "-c", "echo one; echo two >&2"}, {.newProcessGroup = false, .stdoutPath = log, .stderrPath = log});
  ASSERT_TRUE(p.has_value());
  ASSERT_TRUE(p->Wait().has_value());
  EXPECT_EQ(testsupport::ReadFile(log), "one\ntwo\n");
}

TEST(Exec, ScopedRunnerReplacesCommandsForItsScope) {
  {
    exec::ScopedRunner fake([](const exec::Argv& argv) {
      if (argv[0] == "route") return exec::Outcome{"", "", base::Error("exit status 1")};
      return exec::RunReal(argv);
    });
    EXPECT_EQ(exec::Run({"route", "add"}).error().Message(), "exit status 1");
    EXPECT_EQ(exec::Output({"echo", "real"}).value(), "real\n");
  }
  EXPECT_EQ(exec::Run({"sh", "-c", "exit 0"}).has_value(), true);
}
