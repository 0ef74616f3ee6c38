/*
 * Starts programs through posix_spawnp with standard output and standard error sent to one
 * descriptor. RunCommand makes that descriptor a pipe, drains it and then collects the exit
 * status, while Background makes it a log file and keeps the PID until its destructor stops and
 * reaps the process.
 */
#pragma once
// Runs the tools a test drives (ip, wg, ping) with an argument vector, and processes it keeps.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

struct CommandResult {
  int status;  // exit status, or -1 when it did not run
  std::string output;  // standard output and standard error
};

inline pid_t Spawn(const std::vector<std::string>& args, int outFd, const std::vector<std::string>& extraEnv = {}) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The extra entries go before the inherited ones, so a lookup that takes the first match finds
  // the override.
  std::vector<std::string> envStrings(extraEnv);
  for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, outFd, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

inline CommandResult RunCommand(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {-1, "pipe"};
  const pid_t pid = Spawn(args, fds[1]);
  // The parent's write end must be closed, or read would never reach end of file. Reading comes
  // before waitpid because a child that fills the pipe would block while the parent waits for it.
  close(fds[1]);
  std::string output;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  if (pid < 0) return {-1, "could not start " + args[0]};
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// A background process, ended by its PID when the object goes.
class Background {
 public:
  Background(const std::vector<std::string>& args, const std::string& logPath,
             const std::vector<std::string>& extraEnv = {}) {
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = Spawn(args, log, extraEnv);
    close(log);
  }
  ~Background() {
    // A failed start leaves -1, and kill with -1 would signal every process it may.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace testsupport
