#include "platform/exec/Exec.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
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

namespace {

// The processes of a group that are still alive (zombies waiting for their reaper do not count).
std::vector<pid_t> LiveMembers(pid_t group) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream file(entry.path() / "stat");
    std::string stat;
    if (!std::getline(file, stat)) continue;
    // "PID (COMM) STATE PPID PGRP ...": COMM may hold spaces and parentheses.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0, pgrp = 0;
    if (rest >> state >> parent >> pgrp && pgrp == group && state != 'Z') found.push_back(std::stoi(entry.path().filename()));
  }
  return found;
}

}  // namespace

TEST(Exec, ACommandPastItsLimitIsKilledWithItsWholeGroup) {
  using namespace std::chrono_literals;
  // Each prints its shell's PID first: it leads the group.
  const struct {
    const char* what;
    std::string script;
  } cases[] = {
      {"hangs", "echo $$; exec sleep 100"},
      {"a background child holds the pipe as well", "echo $$; sleep 100 & sleep 100"},
      {"only a background child is left, holding the pipe", "echo $$; sleep 100 &"},
      {"it closed its outputs and runs on", "echo $$; exec >&- 2>&-; sleep 100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto started = std::chrono::steady_clock::now();
    const exec::Outcome o = exec::RunReal({"sh", "-c", c.script}, 300ms);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(o.failure.has_value());
    EXPECT_EQ(o.failure->Message(), "timed out after 300ms");
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
    ASSERT_FALSE(o.out.empty()) << "the output written before the limit is kept";
    const pid_t group = std::stoi(o.out);
    std::vector<pid_t> left = LiveMembers(group);
    for (int i = 0; i < 200 && !left.empty(); ++i) {
      std::this_thread::sleep_for(10ms);
      left = LiveMembers(group);
    }
    EXPECT_TRUE(left.empty()) << left.size() << " of the group left, the first " << left.front();
  }

  // One that ends within its limit is not touched, whatever it leaves in the group after it.
  const exec::Outcome quick = exec::RunReal({"sh", "-c", "sleep 0.2; printf done"}, 5s);
  EXPECT_FALSE(quick.failure.has_value()) << quick.failure->Message();
  EXPECT_EQ(quick.out, "done");
}

TEST(Exec, TimeLimitsGoByTheProgramSudoRuns) {
  using namespace std::chrono_literals;
  const struct {
    exec::Argv argv;
    std::chrono::milliseconds limit;
  } cases[] = {
      {{"ps", "-p", "1"}, 5s},
      {{"sh", "-c", "networksetup -listallnetworkservices"}, 5s},
      {{"networksetup", "-setdnsservers", "Wi-Fi", "empty"}, 15s},
      {{"/usr/sbin/networksetup", "-getinfo", "Wi-Fi"}, 15s},
      {{"sudo", "networksetup", "-setv6off", "Wi-Fi"}, 15s},
      {{"launchctl", "bootout", "system/com.example"}, 70s},
      {{"sudo", "route", "-n", "delete", "default"}, 3s},
      {{"sudo", "-n", "-E", "ifconfig", "utun4", "down"}, 3s},
      {{"sudo"}, 5s},
      {{}, 5s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exec::TimeLimit(c.argv), c.limit) << testing::PrintToString(c.argv);
  }
}

namespace {

// A signal set of a /proc/PID/status text ("SigBlk", "SigIgn"): bit n-1 stands for signal n. Signals
// 32 and 33 are left out: the C library reserves them and its posix_spawn ignores them in every child.
std::uint64_t SignalSet(const std::string& status, const std::string& name) {
  const auto at = status.find("\n" + name + ":\t");
  if (at == std::string::npos) return ~0ull;
  const std::uint64_t reserved = (1ull << 31) | (1ull << 32);
  return std::stoull(status.substr(at + name.size() + 3, 16), nullptr, 16) & ~reserved;
}

// Runs fn on a thread that blocks SIGTERM and SIGINT, as the service's threads do, while SIGHUP is
// ignored process-wide.
template <typename Fn>
void FromAThreadWithSignalsBlocked(Fn fn) {
  struct sigaction ignore {}, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGHUP, &ignore, &previous), 0);
  std::thread([&] {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    fn();
  }).join();
  sigaction(SIGHUP, &previous, nullptr);
}

}  // namespace

TEST(Exec, ChildrenStartWithNoBlockedOrIgnoredSignals) {
  std::string status;
  FromAThreadWithSignalsBlocked([&] { status = exec::Output({"cat", "/proc/self/status"}).value_or(""); });
  EXPECT_EQ(SignalSet(status, "SigBlk"), 0u) << status;
  EXPECT_EQ(SignalSet(status, "SigIgn"), 0u) << status;
}

TEST(Exec, AStartedChildDiesOnSigtermThoughItsParentThreadBlocksIt) {
  std::optional<exec::Process> child;
  FromAThreadWithSignalsBlocked([&] {
    auto p = exec::Start({"sleep", "30"});
    if (p) child = *p;
  });
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(child->Kill(SIGTERM).has_value());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(child->Wait().error().Message(), "signal: Terminated");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "ended only by its own timer";
}

TEST(Exec, ChildrenInheritNoDescriptorOfTheParent) {
  // A listening socket and a pipe opened without close-on-exec, as a library might leave them.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  int leaky[2];
  ASSERT_EQ(pipe(leaky), 0);
  struct stat socketInfo {};
  ASSERT_EQ(fstat(listener, &socketInfo), 0);
  const std::string socketName = "socket:[" + std::to_string(socketInfo.st_ino) + "]";

  // What a child holds: its descriptors with their targets; ls itself holds the directory it lists.
  auto descriptors = [](const std::string& listing) {
    std::map<int, std::string> found;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
      const auto arrow = line.find(" -> ");
      if (arrow == std::string::npos) continue;
      const auto number = line.rfind(' ', arrow - 1) + 1;
      found[std::stoi(line.substr(number, arrow - number))] = line.substr(arrow + 4);
    }
    return found;
  };
  auto check = [&](const std::string& how, const std::string& listing) {
    const auto found = descriptors(listing);
    EXPECT_TRUE(found.contains(0) && found.contains(1) && found.contains(2)) << how << "\n" << listing;
    for (const auto& [fd, target] : found) {
      if (fd <= 2) continue;
      EXPECT_TRUE(target.starts_with("/proc/")) << how << ": descriptor " << fd << " -> " << target;
    }
    EXPECT_EQ(listing.find(socketName), std::string::npos) << how << "\n" << listing;
  };

  check("RunCapture", exec::Output({"ls", "-l", "/proc/self/fd"}).value_or(""));
  testsupport::TempDir dir;
  const auto out = (dir.Path() / "fds").string();
  auto started = exec::Start({"ls", "-l", "/proc/self/fd"}, {.newProcessGroup = true, .stdoutPath = out, .stderrPath = ""});
  ASSERT_TRUE(started.has_value());
  ASSERT_TRUE(started->Wait().has_value());
  check("Start", testsupport::ReadFile(out));

  close(listener);
  close(leaky[0]);
  close(leaky[1]);
}
