#include "watchdog/Lifecycle.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/base/Log.h"

namespace watchdog {
namespace {

std::mutex phaseMutex;
std::condition_variable phaseChanged;
bool cleaning = false;
bool loopEnded = false;

[[noreturn]] void AwaitCleanupEnd() {
  base::Log("[Watchdog] Clean-up in progress: stopping once it has finished.");
  for (;;) ::pause();
}

}  // namespace

void StopWatchdog() {
  std::fflush(nullptr);
  std::_Exit(0);
}

void BeginCleanup() {
  std::lock_guard lock(phaseMutex);
  cleaning = true;
  phaseChanged.notify_all();
}

void EndLoop() {
  std::lock_guard lock(phaseMutex);
  loopEnded = true;
  phaseChanged.notify_all();
}

void AwaitLoopEnd(std::chrono::seconds bound) {
  std::unique_lock lock(phaseMutex);
  phaseChanged.wait_for(lock, bound, [] { return loopEnded || cleaning; });
  if (!cleaning) return;
  lock.unlock();
  AwaitCleanupEnd();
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
