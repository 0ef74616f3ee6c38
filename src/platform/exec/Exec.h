#pragma once
// Every host effect goes through here: run a program with an argument vector, never a shell string
// built from outside input. A test can replace the runner for its scope to make a command fail.
// Children start with no blocked signals, default dispositions and only descriptors 0-2.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"

namespace exec {

using Argv = std::vector<std::string>;

// What a finished command left: its outputs, and the failure text ("exit status N" or the reason it
// could not start) when it failed.
struct Outcome {
  std::string out;
  std::string err;
  std::optional<base::Error> failure;
};

// Runs argv to completion; argv[0] is looked up on PATH.
Outcome RunCapture(const Argv& argv);

// The usual readings of an outcome.
base::Result<void> Run(const Argv& argv);
base::Result<std::string> Output(const Argv& argv);          // standard output only
base::Result<std::string> CombinedOutput(const Argv& argv);  // standard output, then standard error

// A started program that nobody has to wait for.
class Process {
 public:
  Process() = default;
  explicit Process(pid_t pid) : pid_(pid) {}
  pid_t Pid() const { return pid_; }
  // Signals the process (or, when it leads one, its whole group).
  base::Result<void> Kill(int signal, bool wholeGroup = false) const;
  // Waits for it to end; the failure text follows the rules of RunCapture.
  base::Result<void> Wait();

 private:
  pid_t pid_ = -1;
};

struct StartOptions {
  bool newProcessGroup = false;
  std::string stdoutPath;  // empty: inherit
  std::string stderrPath;  // empty: inherit; same path as stdout: one file for both
};

base::Result<Process> Start(const Argv& argv, const StartOptions& options = {});

// The seam for tests: while a ScopedRunner lives, RunCapture answers through it.
using Runner = std::function<Outcome(const Argv&)>;
class ScopedRunner {
 public:
  explicit ScopedRunner(Runner runner);
  ~ScopedRunner();
  ScopedRunner(const ScopedRunner&) = delete;
  ScopedRunner& operator=(const ScopedRunner&) = delete;

 private:
  Runner previous_;
};

// The real runner, for a ScopedRunner that fails some commands and passes the others through.
Outcome RunReal(const Argv& argv);

}  // namespace exec
