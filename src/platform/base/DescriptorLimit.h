#pragma once
// The process's limit on open descriptors. launchd starts daemons with a soft limit of 256, which a
// service holding sockets for its clients, its tunnel and its children runs out of.

namespace base {

inline constexpr unsigned long kWantedDescriptors = 10240;  // OPEN_MAX on macOS

// Raises the soft limit to kWantedDescriptors, or to the hard limit when that is lower; a higher
// soft limit is kept. Returns the soft limit now in force (0 when it cannot be read).
unsigned long RaiseDescriptorLimit();

}  // namespace base
