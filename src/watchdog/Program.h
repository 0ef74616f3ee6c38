#pragma once
// The watchdog program's entry: options, the command table, the daemon definition, the PID to
// watch, and the service manager's start and stop callbacks.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/launchd/Service.h"
#include "watchdog/Lifecycle.h"

namespace watchdog {

// The state of one watchdog run.
struct program {
  std::shared_ptr<ExitSignal> exit;  // made by Start; none under the `run` command
  std::int64_t pid = 0;
  std::int64_t interval = 3;

  base::Result<void> Start();
  base::Result<void> Stop();
  void run();
};

// The PID in "ORVOApp.pid" beside this executable, or 0 (logged) when there is none.
std::int64_t getMonitoredPID();

// The launchd definition of the watchdog: KeepAlive, no RunAtLoad, no working directory.
launchd::Config ServiceConfig();

// The whole entry; returns the process's exit status (or ends the process).
int WatchdogMain(const std::vector<std::string>& args);

}  // namespace watchdog
