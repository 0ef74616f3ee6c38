#include "watchdog/RemovalRetry.h"

#include <algorithm>

namespace watchdog {

void RemovalRetry::Failed(Clock::time_point now) {
  next_ = now + wait_;
  wait_ = std::min(wait_ * 2, kLongestWait);
}

void RemovalRetry::Settled() {
  wait_ = kFirstWait;
  next_ = {};
}

}  // namespace watchdog
