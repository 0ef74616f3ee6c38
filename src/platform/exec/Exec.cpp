#include "platform/exec/Exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "platform/base/Descriptors.h"

extern char** environ;

namespace exec {
namespace {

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

// Reads both pipes until the child has closed them.
void Drain(int outFd, int errFd, std::string& out, std::string& err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buf[16384];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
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
}

}  // namespace

Outcome RunReal(const Argv& argv) {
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
  pid_t pid = -1;
  if (const int rc = Spawn(argv, setup, pid); rc != 0) {
    outcome.failure = StartError(argv.empty() ? "" : argv[0], rc);
    return outcome;
  }
  out.CloseWrite();
  err.CloseWrite();
  Drain(out.fds[0], err.fds[0], outcome.out, outcome.err);
  outcome.failure = StatusError(WaitPid(pid));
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
