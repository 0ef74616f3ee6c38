#pragma once
// Keeps the machine awake for the life of a connection with a caffeinate process of its own.

namespace vpnInhibitor {

// Ends the held caffeinate process, if any, then starts `caffeinate -dimsu -w PID` with this
// process's PID in a process group of its own and keeps its handle. A failure to start is ignored.
void PreventSleepMac();

// Kills the process of the kept handle and reaps it; nothing when there is none or it was
// already killed here.
void AllowSleepMac();

}  // namespace vpnInhibitor
