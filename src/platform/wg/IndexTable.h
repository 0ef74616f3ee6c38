#pragma once
// The receiver indices this device hands out, each naming a peer's handshake in progress and,
// once it completes, the session it produced. Thread-safe.
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

namespace wg {

class Keypair;
struct Peer;

class IndexTable {
 public:
  struct Entry {
    Peer* peer = nullptr;
    std::shared_ptr<Keypair> keypair;  // null while the index names a handshake
  };

  // A fresh random index for a handshake of peer.
  std::uint32_t NewHandshakeIndex(Peer* peer);
  // The index now names the session its handshake produced.
  void SwapForKeypair(std::uint32_t index, std::shared_ptr<Keypair> keypair);
  void Delete(std::uint32_t index);
  std::optional<Entry> Lookup(std::uint32_t index) const;

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::uint32_t, Entry> entries_;
};

}  // namespace wg
