#pragma once
// The secret that proves a post to the watchdog's endpoint comes from the client service: the
// watchdog writes a fresh one at each start, the service reads it before each post.
#include <string>
#include <string_view>

#include "platform/base/Error.h"

namespace utils {

// In the configuration directory; root-only.
inline constexpr std::string_view WatchdogSecretFileName = "watchdog.secret";
// The request header that carries the secret.
inline constexpr std::string_view WatchdogSecretHeader = "X-Watchdog-Secret";

// The current secret: the file's bytes as they are (64 lower-case hex digits, no line end).
base::Result<std::string> ReadWatchdogSecret();

// Makes 32 random bytes, writes them as 64 hex digits to the secret file (0600, through a temporary
// file and a rename) and returns them as written.
base::Result<std::string> WriteFreshWatchdogSecret();

}  // namespace utils
