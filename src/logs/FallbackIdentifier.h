#pragma once
// What names this machine in remote log events while the settings hold no user identifier.
#include <string>

namespace logs {

// The hardware address of the first interface (in index order) that has one, as
// "aa:bb:cc:dd:ee:ff"; empty when none has one or the list cannot be read.
std::string getMACAddress();

// getMACAddress, else the host name, else generateTimestampID.
std::string getFallbackIdentifier();

// "fallback_" and the current time in nanoseconds since the Unix epoch.
std::string generateTimestampID();

}  // namespace logs
