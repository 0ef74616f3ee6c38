#pragma once
// Latency probing of the server list: one probe per distinct address, all at once; the best result
// of every run since start stays in FastestServerGlobal and FastestLatencyGlobal.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/json/Json.h"

namespace utils {

struct PingResponse {
  std::string Host;
  std::int64_t Latency = 0;  // milliseconds
  bool Received = false;
};

struct PingResult {
  std::string Host;
  std::chrono::nanoseconds Latency{0};
  bool Received = false;
};

// The servers that answered, with their latency; returns when every probe has ended.
std::vector<PingResponse> GetAllServersWithLatency(const std::vector<std::string>& servers);

// True for an absolute URI with a scheme and a host, as an HTTP request line may carry it.
bool isValidURL(std::string_view text);

// ICMP echo through ping, then TCP connects to 51820 and 443 as fallbacks.
PingResult PingServer_linux(const std::string& address);

// The JSON array the user interface gets: [{"Host":..,"Latency":..,"Received":..}, ...].
std::string EncodePingResponses(const std::vector<PingResponse>& responses);

}  // namespace utils
