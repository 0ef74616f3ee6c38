#pragma once
// Keeps the machine awake for the life of a connection with a caffeinate process of its own.

namespace vpnInhibitor {

// Starts `caffeinate -dimsu` in a process group of its own and keeps its handle, replacing an
// earlier one (whose process keeps running). A failure to start is ignored.
void PreventSleepMac();

// Kills the process of the kept handle and reaps it; nothing when there is none or it was
// already killed here.
void AllowSleepMac();

}  // namespace vpnInhibitor
