#pragma once
// The client service's side of the watchdog link: a word that the host record has changed ("update")
// or that the connection is over ("stop"), posted as JSON to the watchdog's endpoint on this
// machine. The connection's details, token included, are in the root-only record, not in the post:
// whoever takes a post learns nothing, and the watchdog acts on the record alone.
#include <chrono>
#include <string>

#include "platform/base/Error.h"
#include "platform/http/Client.h"

namespace utils {

struct WatchdogPayload {
  std::string Type;  // "update" or "stop"
};

// IPv4 only, the address the watchdog listens on: "localhost" also resolves to ::1, where any local
// process may listen and take the post, secret and all, while the watchdog restarts.
inline constexpr const char* kWatchdogURL = "http://127.0.0.1:8765/input";

// The watchdog answers on loopback at once; the disconnect sequence waits for its "stop" post, so
// one that accepts and never answers must not hold it longer than this.
inline constexpr http::Limits kWatchdogLimits{.connect = std::chrono::seconds(1), .total = std::chrono::seconds(3)};

// One compact JSON object with the key type.
base::Result<std::string> EncodeWatchdogPayload(const WatchdogPayload& payload);

// One post, with the watchdog's current secret (read from its file just before) in the header
// "X-Watchdog-Secret".
base::Result<void> SendDetailsToWatchdog(const std::string& url, const WatchdogPayload& payload);

// True for a failure that a later try may not meet: no reply (not listening yet, restarting, not
// answering, no secret written yet) or a refusal with 403 (a secret read before a restart).
bool WorthRetrying(const base::Error& failure);

}  // namespace utils
