#pragma once
// The watchdog's work: check every few seconds (and whenever an "update" asks) that the service of
// the recorded connection still runs, and when it has gone, undo what the host record says the
// connection changed, then end. With no connection recorded there is nothing to undo: it waits for
// one. Peer removals the record keeps pending are tried again meanwhile.
#include <cstdint>

#include "watchdog/Lifecycle.h"

namespace watchdog {

// `ps -p PID`: alive when ps succeeds and the line after its header holds the PID, gone when it
// prints its header alone and exits 1. Any other outcome is no answer, and kill(pid, 0) decides:
// only ESRCH is gone, so a look that fails never tears down a live tunnel.
bool checkProcessExists(std::int64_t pid);

// Asks the loop for a look at once (the record has changed).
void LookNow();

// The loop; returns after the exit signal (never under the `run` command, where there is none),
// or ends the process after a clean-up.
void monitor(std::int64_t pid, std::int64_t interval, ExitSignal* exit);

}  // namespace watchdog
