#pragma once
// Protocol constants of WireGuard and the timing a device runs with. The timing is a value so
// tests can shorten it; the product always uses the defaults.
#include <chrono>
#include <cstdint>
#include <limits>

namespace wg {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;
using Duration = SteadyClock::duration;
using namespace std::chrono_literals;

inline constexpr std::uint64_t kRekeyAfterMessages = 1ULL << 60;
inline constexpr std::uint64_t kRejectAfterMessages = std::numeric_limits<std::uint64_t>::max() - (1ULL << 13);

struct Timing {
  Duration rekeyAfterTime = 120s;
  Duration rejectAfterTime = 180s;
  Duration rekeyAttemptTime = 90s;
  Duration rekeyTimeout = 5s;
  Duration rekeyTimeoutJitterMax = 334ms;
  Duration keepaliveTimeout = 10s;
  Duration cookieRefreshTime = 120s;
  Duration handshakeInitiationRate = 20ms;  // at most 50 initiations a second per peer
  Duration underLoadAfter = 1s;
  std::uint64_t rekeyAfterMessages = kRekeyAfterMessages;
  std::uint64_t rejectAfterMessages = kRejectAfterMessages;

  // Retransmissions of one initiation before the peer gives up (90 s / 5 s).
  int MaxHandshakeAttempts() const { return static_cast<int>(rekeyAttemptTime / rekeyTimeout); }
};

// Packets waiting for a session, per peer; the oldest go first when it is full.
inline constexpr std::size_t kMaxStagedPackets = 128;
// Handshake messages waiting for the handshake thread; beyond an eighth of it the device is under load.
inline constexpr std::size_t kHandshakeQueueSize = 1024;

}  // namespace wg
