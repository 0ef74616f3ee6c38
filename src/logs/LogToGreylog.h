#pragma once
// Remote log events: one JSON object per event, as one UDP datagram to the collector named by
// GREY_LOGS_SERVER_URL. Best effort: nothing is queued, retried or reported to the caller.
#include <string_view>

namespace logs {

// The "host" of every event: this program as the source.
inline constexpr std::string_view kEventHost = "orvo-service";

// Sends the event and returns once the datagram is handed to the system or the attempt failed
// (then one local log line). Reads GREY_LOGS_SERVER_URL and LOGS_VERSION at every call.
void LogToGreylog(std::string_view logType, std::string_view message, int level);

}  // namespace logs
