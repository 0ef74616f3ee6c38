#include "watchdog/Lifecycle.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/base/Log.h"

namespace watchdog {
namespace {

std::mutex phaseMutex;
bool cleaning = false;

// True when a clean-up is under way; the exit, if any, is signalled in the same step, so the loop
// either sees it before it begins cleaning or the clean-up is already running.
bool CloseAndCheckCleaning(ExitSignal* exit) {
  std::lock_guard lock(phaseMutex);
  if (exit != nullptr) exit->Close();
  return cleaning;
}

[[noreturn]] void AwaitCleanupEnd() {
  base::Log("[Watchdog] Clean-up in progress: stopping once it has finished.");
  for (;;) ::pause();
}

}  // namespace

void StopWatchdog() {
  std::fflush(nullptr);
  std::_Exit(0);
}

bool BeginCleanup(ExitSignal* exit) {
  std::lock_guard lock(phaseMutex);
  if (exit != nullptr && exit->Closed()) return false;
  cleaning = true;
  return true;
}

void SignalExitAfterCleanup(ExitSignal* exit) {
  if (CloseAndCheckCleaning(exit)) AwaitCleanupEnd();
}

void StopWatchdogAfterCleanup() {
  {
    // Held while the process ends, so that no clean-up can begin in between.
    std::lock_guard lock(phaseMutex);
    if (!cleaning) StopWatchdog();
  }
  AwaitCleanupEnd();
}

}  // namespace watchdog
