#pragma once
// When the watchdog next tries the pending peer removals: soon after a failure at first, then less
// often, a minute apart at most, so that a server back after a long absence (Wi-Fi off, a captive
// portal, a boot before the network) is reached soon and one that is away is not hammered.
#include <chrono>

namespace watchdog {

class RemovalRetry {
 public:
  using Clock = std::chrono::steady_clock;

  bool Due(Clock::time_point now) const { return now >= next_; }
  Clock::time_point Next() const { return next_; }
  void Failed(Clock::time_point now);
  void Settled();

 private:
  static constexpr std::chrono::seconds kFirstWait{2};
  static constexpr std::chrono::seconds kLongestWait{60};

  std::chrono::seconds wait_ = kFirstWait;
  Clock::time_point next_{};
};

}  // namespace watchdog
