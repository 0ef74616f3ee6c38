#pragma once
// ORVOProcessMonitor as a program under test: copied into a directory of its own (it reads the
// PID file beside its executable), started with its output in files, and spoken to through its
// endpoint with a real HTTP client.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/exec/Exec.h"
#include "platform/http/Client.h"
#include "support/TempDir.h"

namespace testsupport {

// A process to watch: `sleep`, killed and reaped on demand (a zombie would still show in ps).
class WatchedProcess {
 public:
  WatchedProcess();
  ~WatchedProcess();
  pid_t Pid() const { return process_.Pid(); }
  void Kill();

 private:
  exec::Process process_;
  bool alive_ = true;
};

class WatchdogProcess {
 public:
  WatchdogProcess();
  ~WatchdogProcess();

  // Writes "ORVOApp.pid" beside the copy; content as given, line ends and all.
  void WritePidFile(const std::string& content) const;
  // Runs a one-shot command line to its end.
  exec::Outcome RunCommand(const std::vector<std::string>& args) const;
  // Starts the program with these arguments (none: as the daemon).
  void Start(const std::vector<std::string>& args = {});
  // Starts it watching this PID through the PID file, under the `run` command, and waits until its
  // endpoint has written its secret.
  void StartWatching(pid_t pid, const std::vector<std::string>& args = {"run"});
  void Signal(int signal) const;
  // The exit status once the process ended within the time, or nothing (the process is then killed).
  std::optional<int> WaitForExit(std::chrono::seconds timeout = std::chrono::seconds(60));
  bool Running() const;
  pid_t Pid() const { return pid_; }

  // Standard error (the log) and standard output so far.
  std::string Log() const;
  std::string Console() const;
  // Waits until the log holds this text.
  bool WaitForLog(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(30)) const;

  const std::filesystem::path& Executable() const { return exe_; }

 private:
  TempDir install_, output_;
  std::filesystem::path exe_;
  pid_t pid_ = -1;
};

// The secret the running watchdog wrote.
std::string CurrentSecret();

// A POST to the endpoint with the client service's headers (JSON, the current secret); extra
// headers are added after them, a header given here replaces the one of the same name, and the
// headers named in `omit` are not sent.
http::Request EndpointPost(const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers = {},
                           const std::string& path = "/input", const std::vector<std::string>& omit = {});
// Sends it; a reply is expected.
http::Response Send(const http::Request& request);

}  // namespace testsupport
