#pragma once
// The service process as the record knows it: a PID alone is not the service, since a boot and a
// long uptime reuse PIDs. A connection carries the boot it was made in and its process's start.
#include <cstdint>
#include <functional>

#include "wireguard/utils/HostState.h"

namespace utils {

// A connection of this process, connecting: its PID, this boot and this process's start.
ConnectionRecord ConnectionOfThisProcess();

// Made in a boot that has ended (one recorded without a boot is taken for this boot's).
bool MadeInAnEarlierBoot(const ConnectionRecord& connection);

// The process that made the connection still runs: a live PID (by `alive`) in the recorded boot,
// with the recorded start. A start that cannot be read does not make the process gone.
bool ServiceRuns(const ConnectionRecord& connection, const std::function<bool(std::int64_t)>& alive);

}  // namespace utils
