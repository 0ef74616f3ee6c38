#pragma once
// Every host effect goes through here: run a program with an argument vector, never a shell string
// built from outside input. A test can replace the runner for its scope to make a command fail.
// Children start with no blocked signals, default dispositions and only descriptors 0-2.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"

namespace exec {

using Argv = std::vector<std::string>;

// What a finished command left: its outputs, and the failure text ("exit status N", "timed out after
// 5s" or the reason it could not start) when it failed.
struct Outcome {
  std::string out;
  std::string err;
  std::optional<base::Error> failure;
};

// How long a command may run: one stuck host tool must not hold the watchdog's monitoring or its
// clean-up for ever. By the program's name (the one after `sudo` and its flags, when sudo runs it):
//   networksetup  15 s  (asks configd, which can be slow while the network changes)
//   launchctl     70 s  (bootout and unload wait for the job to end: the daemons' ExitTimeOuts, 60 s at most)
//   route         3 s, ifconfig 3 s
//   anything else 5 s   (ps, ping -W 2, ipconfig, the netstat | awk pipeline)
// A command still running at its limit is killed with its whole process group (it leads one of its
// own), so a background child of `sh -c` holding the output pipe goes with it.
std::chrono::milliseconds TimeLimit(const Argv& argv);

// From now on no command of this process runs longer than `cap` (a stop at a shutdown, when the
// tools may hang with the daemons they ask gone and launchd's ExitTimeOut is near).
void CapTimeLimits(std::chrono::milliseconds cap);

// Runs argv to completion or to TimeLimit(argv); argv[0] is looked up on PATH. A command cut at its
// limit keeps the output it had written.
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
// The same with a limit of the caller's, for a program the table above does not know (a test
// running a whole program, say).
Outcome RunReal(const Argv& argv, std::chrono::milliseconds limit);

}  // namespace exec
