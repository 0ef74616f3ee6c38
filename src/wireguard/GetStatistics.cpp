#include "wireguard/GetStatistics.h"

#include <chrono>
#include <mutex>

#include "platform/base/Log.h"
#include "platform/base/StopCondition.h"
#include "platform/base/TrimSpace.h"
#include "platform/crypto/Wipe.h"

namespace wireguard {

std::vector<std::string> CounterTexts(std::string_view getText) {
  std::vector<std::string> texts;
  std::size_t start = 0;
  while (start <= getText.size()) {
    const std::size_t end = std::min(getText.find('\n', start), getText.size());
    const std::string_view line = getText.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with("rx_bytes=") && !line.starts_with("tx_bytes=")) continue;
    const std::size_t eq = line.find('=');
    if (line.find('=', eq + 1) != std::string_view::npos) continue;
    texts.push_back(std::string(line.substr(0, eq)) + "=" + std::string(base::TrimSpace(line.substr(eq + 1))));
  }
  return texts;
}

void GetStatistics(const std::function<base::Result<std::string>()>& readConfig, base::Channel<std::string>& statsChan,
                   base::StopToken stop) {
  std::mutex m;
  base::StopCondition tick;
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    // Ticks that fall into a blocked put are dropped, not made up.
    next = std::max(next + std::chrono::seconds(1), std::chrono::steady_clock::now());
    {
      std::unique_lock lock(m);
      tick.wait_until(lock, stop, next, [] { return false; });
      if (stop.stop_requested()) return;
    }
    auto text = readConfig();
    if (!text) {
      base::Logf("Failed to get WireGuard device configuration: {}", text.error().Message());
      continue;
    }
    std::vector<std::string> counters = CounterTexts(*text);
    crypto::Wipe(*text);  // it lists the keys too
    for (auto& counter : counters) {
      if (!statsChan.Put(std::move(counter), stop)) return;
    }
  }
}

}  // namespace wireguard
