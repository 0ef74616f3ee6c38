#pragma once
// Time limits of the requests to a server's key and peer services. The connect command holds the
// process-wide command lock while it waits, so a server that accepts and never answers must not
// hold it for longer than these; an expiry is the transport failure of the request concerned.
#include <chrono>

#include "platform/http/Client.h"

namespace utils {

// Each key-service reply is a few kilobytes computed in microseconds.
inline constexpr http::Limits KeyServiceLimits{std::chrono::seconds(5), std::chrono::seconds(8)};

// Adding or removing a peer changes a WireGuard node on the server; allow it a little longer.
inline constexpr http::Limits PeerServiceLimits{std::chrono::seconds(5), std::chrono::seconds(10)};

}  // namespace utils
