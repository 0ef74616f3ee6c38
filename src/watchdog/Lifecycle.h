#pragma once
// How the watchdog process ends. A clean-up, once begun, is never cut short: a termination signal
// or a "stop" that arrives during it takes effect when it has finished, because a teardown stopped
// half way can leave the host without a default route.
#include <memory>
#include <variant>

#include "platform/base/Channel.h"

namespace watchdog {

// Closed by the service's stop callback; polled by the monitoring loop.
using ExitSignal = base::Channel<std::monostate>;

// Ends the process at once with exit status 0; nothing runs after it.
[[noreturn]] void StopWatchdog();

// The loop's step from watching to cleaning, taken only while no exit was signalled. False when it
// was: the loop then stops without a clean-up.
bool BeginCleanup(ExitSignal* exit);

// Closes the exit signal; when a clean-up is under way, waits for it to end the process.
void SignalExitAfterCleanup(ExitSignal* exit);

// StopWatchdog, after a clean-up under way has ended the process itself.
[[noreturn]] void StopWatchdogAfterCleanup();

}  // namespace watchdog
