#pragma once
// The client service's side of the watchdog link: the connection details, or the order to stop,
// posted as JSON to the watchdog's endpoint on this machine.
#include <chrono>
#include <string>

#include "platform/base/Error.h"
#include "platform/http/Client.h"

namespace utils {

// Every member is always sent, empty or not, in this order.
struct WatchdogPayload {
  std::string Type;  // "update" or "stop"
  std::string UID;
  std::string JwtToken;
  std::string WgNodeServerUrl;
  std::string WgExternalIP;
  std::string WgInterfaceName;
  std::string DefaultGateway;
  std::string DefaultInterface;
};

// IPv4 only, the address the watchdog listens on: "localhost" also resolves to ::1, where any local
// process may listen and take the post, secret and all, while the watchdog restarts.
inline constexpr const char* kWatchdogURL = "http://127.0.0.1:8765/input";

// The watchdog answers on loopback at once; the disconnect sequence waits for its "stop" post, so
// one that accepts and never answers must not hold it longer than this.
inline constexpr http::Limits kWatchdogLimits{.connect = std::chrono::seconds(1), .total = std::chrono::seconds(3)};

// One compact JSON object with the keys type, uid, jwtToken, serverUrl, wgExternalIP,
// wgInterfaceName, defaultGateway, defaultInterface in that order.
base::Result<std::string> EncodeWatchdogPayload(const WatchdogPayload& payload);

// One post, with the watchdog's current secret (read from its file just before) in the header
// "X-Watchdog-Secret".
base::Result<void> SendDetailsToWatchdog(const std::string& url, const WatchdogPayload& payload);

// True for a failure that a later try may not meet: no reply (not listening yet, restarting, not
// answering, no secret written yet) or a refusal with 403 (a secret read before a restart).
bool WorthRetrying(const base::Error& failure);

}  // namespace utils
