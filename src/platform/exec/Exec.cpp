#include "platform/exec/Exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include <atomic>
#include <limits>

#include <fmt/format.h>

#include "platform/base/Descriptors.h"
#include "platform/base/GoFormat.h"

extern char** environ;

namespace exec {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The watchdog's route clean-up runs at most five route and ifconfig commands (the interface check,
// three route steps, the interface taken down): 5 x 3 s = 15 s when every one of them hangs, inside
// launchd's 20 s ExitTimeOut for a stop that comes during the clean-up. Each takes milliseconds when
// it works. The give-back of DNS and IPv6 afterwards runs networksetup, whose longer limit only
// counts when it hangs too.
constexpr std::chrono::milliseconds kDefaultLimit = 5s;
struct ProgramLimit {
  std::string_view program;
  std::chrono::milliseconds limit;
};
constexpr ProgramLimit kProgramLimits[] = {
    {"networksetup", 15s},
    {"launchctl", 70s},
    {"route", 3s},
    {"ifconfig", 3s},
};

std::string_view BaseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::mutex runnerMutex;
Runner& CurrentRunner() {
  static Runner runner;
  return runner;
}

base::Error StartError(const std::string& program, int err) {
  if (err == ENOENT && program.find('/') == std::string::npos) {
    return base::Error(fmt::format("exec: \"{}\": executable file not found in $PATH", program));
  }
  return base::Error(fmt::format("fork/exec {}: {}", program, std::strerror(err)));
}

// Go's wording for how a process ended.
std::optional<base::Error> StatusError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return base::Error(fmt::format("exit status {}", WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return base::Error(fmt::format("signal: {}", strsignal(WTERMSIG(status))));
  return base::Error("unknown process state");
}

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    if (!base::OpenPipe(fds)) fds[0] = fds[1] = -1;
  }
  ~Pipe() {
    for (int fd : fds) if (fd >= 0) close(fd);
  }
  void CloseWrite() {
    close(fds[1]);
    fds[1] = -1;
  }
};

// Every child starts clean, whatever thread starts it: no blocked signals (the service blocks SIGTERM
// and SIGINT for its signal waiter), default dispositions, and no descriptor but 0-2 and those the
// file actions name (a listening socket held by a long-lived child would outlive a crashed parent).
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigdefault(&attr, &all);
    flags_ = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef __APPLE__
    // Closes every descriptor the file actions do not name; 0-2 are named here and may be replaced.
    AddFlags(POSIX_SPAWN_CLOEXEC_DEFAULT);
    for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addinherit_np(&actions, fd);
#endif
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void AddFlags(short flags) { flags_ = static_cast<short>(flags_ | flags); }

  // Called once the other file actions are in place, so their descriptors are set up first.
  void Finish() {
#ifndef __APPLE__
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    posix_spawnattr_setflags(&attr, flags_);
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;

 private:
  short flags_ = 0;
};

int Spawn(const Argv& argv, SpawnSetup& setup, pid_t& pid) {
  if (argv.empty()) return EINVAL;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  setup.Finish();
  return posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
}

int WaitPid(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The child's status once it has ended, or nothing when it still runs at the deadline. A child that
// closed its outputs and goes on running would otherwise hold the caller as long as it likes.
std::optional<int> WaitUntil(pid_t pid, Clock::time_point deadline) {
  std::chrono::milliseconds pause = 1ms;
  for (;;) {
    int status = 0;
    const pid_t reaped = waitpid(pid, &status, WNOHANG);
    if (reaped == pid) return status;
    if (reaped < 0 && errno != EINTR) return 0;  // not ours to wait for, as WaitPid takes it
    const auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

// Reads both pipes until the child has closed them; false when the deadline came first.
bool Drain(int outFd, int errFd, std::string& out, std::string& err, Clock::time_point deadline) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buf[16384];
  while (open > 0) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    if (poll(fds, 2, static_cast<int>(std::min<decltype(left)>(left, INT_MAX))) < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return true;
}

}  // namespace

namespace {

std::atomic<std::chrono::milliseconds::rep> limitCap{std::numeric_limits<std::chrono::milliseconds::rep>::max()};

std::chrono::milliseconds UncappedLimit(const Argv& argv) {
  std::size_t at = 0;
  if (!argv.empty() && BaseName(argv[0]) == "sudo") {
    for (at = 1; at < argv.size() && argv[at].starts_with('-'); ++at) {
    }
  }
  if (at >= argv.size()) return kDefaultLimit;
  const std::string_view program = BaseName(argv[at]);
  for (const auto& [name, limit] : kProgramLimits) {
    if (name == program) return limit;
  }
  return kDefaultLimit;
}

}  // namespace

std::chrono::milliseconds TimeLimit(const Argv& argv) {
  return std::min(UncappedLimit(argv), std::chrono::milliseconds(limitCap.load()));
}

void CapTimeLimits(std::chrono::milliseconds cap) { limitCap.store(cap.count()); }

Outcome RunReal(const Argv& argv) { return RunReal(argv, TimeLimit(argv)); }

Outcome RunReal(const Argv& argv, std::chrono::milliseconds limit) {
  Outcome outcome;
  Pipe out, err;
  if (out.fds[0] < 0 || err.fds[0] < 0) {
    outcome.failure = base::Error(fmt::format("pipe: {}", std::strerror(errno)));
    return outcome;
  }
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out.fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err.fds[1], STDERR_FILENO);
  // The leader of a group of its own, so that a timeout ends everything it started.
  setup.AddFlags(POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  const auto deadline = Clock::now() + limit;
  pid_t pid = -1;
  if (const int rc = Spawn(argv, setup, pid); rc != 0) {
    outcome.failure = StartError(argv.empty() ? "" : argv[0], rc);
    return outcome;
  }
  out.CloseWrite();
  err.CloseWrite();
  std::optional<int> status;
  if (Drain(out.fds[0], err.fds[0], outcome.out, outcome.err, deadline)) status = WaitUntil(pid, deadline);
  if (!status) {
    // The leader is not reaped yet, so its group id cannot have passed to another process.
    ::kill(-pid, SIGKILL);
    WaitPid(pid);
    outcome.failure = base::Error(fmt::format("timed out after {}", base::FormatDuration(limit)));
    return outcome;
  }
  outcome.failure = StatusError(*status);
  return outcome;
}

Outcome RunCapture(const Argv& argv) {
  Runner runner;
  {
    std::lock_guard lock(runnerMutex);
    runner = CurrentRunner();
  }
  return runner ? runner(argv) : RunReal(argv);
}

base::Result<void> Run(const Argv& argv) {
  Outcome o = RunCapture(argv);
  if (o.failure) return base::Fail(*o.failure);
  return {};
}

base::Result<std::string> Output(const Argv& argv) {
  Outcome o = RunCapture(argv);
  if (o.failure) return base::Fail(*o.failure);
  return std::move(o.out);
}

base::Result<std::string> CombinedOutput(const Argv& argv) {
  Outcome o = RunCapture(argv);
  if (o.failure) return base::Fail(*o.failure);
  return o.out + o.err;
}

base::Result<void> Process::Kill(int signal, bool wholeGroup) const {
  if (pid_ <= 0) return base::Fail("process not started");
  if (::kill(wholeGroup ? -pid_ : pid_, signal) != 0) return base::Fail(std::strerror(errno));
  return {};
}

base::Result<void> Process::Wait() {
  if (pid_ <= 0) return base::Fail("process not started");
  const int status = WaitPid(pid_);
  pid_ = -1;
  if (auto e = StatusError(status)) return base::Fail(*e);
  return {};
}

base::Result<Process> Start(const Argv& argv, const StartOptions& options) {
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const int appendFlags = O_WRONLY | O_CREAT | O_APPEND;
  if (!options.stdoutPath.empty()) {
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, options.stdoutPath.c_str(), appendFlags, 0644);
  }
  if (!options.stderrPath.empty()) {
    if (options.stderrPath == options.stdoutPath) {
      posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, options.stderrPath.c_str(), appendFlags, 0644);
    }
  }
  if (options.newProcessGroup) {
    setup.AddFlags(POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&setup.attr, 0);
  }
  pid_t pid = -1;
  if (const int rc = Spawn(argv, setup, pid); rc != 0) return base::Fail(StartError(argv.empty() ? "" : argv[0], rc));
  return Process(pid);
}

ScopedRunner::ScopedRunner(Runner runner) {
  std::lock_guard lock(runnerMutex);
  previous_ = std::exchange(CurrentRunner(), std::move(runner));
}

ScopedRunner::~ScopedRunner() {
  std::lock_guard lock(runnerMutex);
  CurrentRunner() = std::move(previous_);
}

}  // namespace exec
