#pragma once
// Who a process is beyond its PID, and which boot this is: a boot reuses PIDs, so a recorded PID
// names the recorded process only together with its start and the boot it was recorded in.
#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/base/Error.h"

namespace base {

// This boot's identity: the Mac's kern.bootsessionuuid, Linux's /proc/sys/kernel/random/boot_id
// (trimmed). Fails with a text when it cannot be read.
Result<std::string> BootIdentity();

// The identity of process pid beyond its PID, the same for its whole life and different for any
// later process with that PID: its start (the Mac: "SEC.USEC" of its start time; Linux: its start
// in clock ticks since boot). nullopt: no such process. An error: it could not be read for another
// reason, and the caller must not take the process for gone.
Result<std::optional<std::string>> ProcessStart(pid_t pid);

}  // namespace base
