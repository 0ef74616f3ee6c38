#include "platform/wg/IndexTable.h"

#include <mutex>

#include "platform/crypto/Random.h"

namespace wg {

std::uint32_t IndexTable::NewHandshakeIndex(Peer* peer) {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::uint8_t bytes[4];
    crypto::SecureRandom(bytes);
    const std::uint32_t index = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                                static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    if (index != 0 && entries_.try_emplace(index, Entry{peer, nullptr}).second) return index;
  }
}

void IndexTable::SwapForKeypair(std::uint32_t index, std::shared_ptr<Keypair> keypair) {
  std::unique_lock lock(mutex_);
  auto it = entries_.find(index);
  if (it != entries_.end()) it->second.keypair = std::move(keypair);
}

void IndexTable::Delete(std::uint32_t index) {
  std::unique_lock lock(mutex_);
  entries_.erase(index);
}

std::optional<IndexTable::Entry> IndexTable::Lookup(std::uint32_t index) const {
  std::shared_lock lock(mutex_);
  auto it = entries_.find(index);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

}  // namespace wg
