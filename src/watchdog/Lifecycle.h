#pragma once
// How the watchdog process ends. A clean-up, once begun, is never cut short: a termination signal
// or a "stop" that arrives during it takes effect when it has finished, because a teardown stopped
// half way can leave the host without a default route. A termination signal while a connection is
// recorded (a shutdown, a restart) lets the loop wait for its service to finish or go, and clean up
// what is left, before the process ends.
#include <chrono>
#include <memory>
#include <variant>

#include "platform/base/Channel.h"

namespace watchdog {

// Closed by the service's stop callback; polled by the monitoring loop.
using ExitSignal = base::Channel<std::monostate>;

// Ends the process at once with exit status 0; nothing runs after it.
[[noreturn]] void StopWatchdog();

// The loop's step from watching to cleaning: from then on nothing else ends the process.
void BeginCleanup();

// The loop has returned.
void EndLoop();

// Waits, up to `bound`, for the loop to return; a clean-up under way ends the process itself.
void AwaitLoopEnd(std::chrono::seconds bound);

// StopWatchdog, after a clean-up under way has ended the process itself.
[[noreturn]] void StopWatchdogAfterCleanup();

}  // namespace watchdog
