#pragma once
// Entry and lifecycle of the client service: one executable that installs, starts and stops itself
// as a launchd daemon, runs as that daemon, or runs the same work in the foreground.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/Error.h"

namespace service {

// The whole entry; returns the process's exit status.
int ServiceMain(const std::vector<std::string>& args);

// The daemon's work, behind the service manager's start and stop callbacks.
struct program {
  base::Result<void> Start();
  base::Result<void> Stop();
  [[noreturn]] void run();
};

// Opens the log file under the log directory and makes it the output of the process log.
base::Result<std::FILE*> setupLogFile();

}  // namespace service
