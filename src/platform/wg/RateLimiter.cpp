#include "platform/wg/RateLimiter.h"

#include <algorithm>

namespace wg {
namespace {

constexpr Duration kPacketCost = std::chrono::duration_cast<Duration>(1s) / 20;
constexpr Duration kMaxTokens = kPacketCost * 5;
constexpr Duration kSweepInterval = 1s;

}  // namespace

RateLimiter::SourceKey RateLimiter::KeyOf(const Endpoint& source) {
  SourceKey key{};
  const auto addr = source.Address();
  key[0] = source.IsV4() ? 4 : 6;
  std::copy_n(addr.begin(), std::min<std::size_t>(addr.size(), 8), key.begin() + 1);
  return key;
}

void RateLimiter::Sweep(TimePoint now) {
  if (now - lastSweep_ < kSweepInterval) return;
  lastSweep_ = now;
  std::erase_if(buckets_, [&](const auto& item) { return now - item.second.last > kSweepInterval; });
}

bool RateLimiter::Allow(const Endpoint& source, TimePoint now) {
  Sweep(now);
  auto [it, fresh] = buckets_.try_emplace(KeyOf(source), Bucket{kMaxTokens - kPacketCost, now});
  if (fresh) return true;
  Bucket& bucket = it->second;
  bucket.tokens = std::min(kMaxTokens, bucket.tokens + (now - bucket.last));
  bucket.last = now;
  if (bucket.tokens < kPacketCost) return false;
  bucket.tokens -= kPacketCost;
  return true;
}

}  // namespace wg
