#pragma once
// Per-source-address token buckets that bound how many handshake messages one address may
// have processed while the device is under load: 20 a second, bursts of 5. Handshake thread only.
#include <array>
#include <cstdint>
#include <map>

#include "platform/wg/Constants.h"
#include "platform/wg/Endpoint.h"

namespace wg {

class RateLimiter {
 public:
  bool Allow(const Endpoint& source, TimePoint now);

 private:
  struct Bucket {
    Duration tokens;
    TimePoint last;
  };
  // IPv4 addresses whole, IPv6 addresses by their /64, which one host usually holds.
  using SourceKey = std::array<std::uint8_t, 9>;
  static SourceKey KeyOf(const Endpoint& source);
  void Sweep(TimePoint now);

  std::map<SourceKey, Bucket> buckets_;
  TimePoint lastSweep_{};
};

}  // namespace wg
