#pragma once
// One session's transport keys with its send counter and replay window. Shared between threads
// by shared_ptr: the counter is atomic, sealing is serialised; opening and the replay window
// belong to the receive thread. The keys live only in the keypair's cipher contexts and go with it.
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <span>

#include "platform/crypto/ChaCha20Poly1305.h"
#include "platform/wg/Constants.h"
#include "platform/wg/Noise.h"
#include "platform/wg/ReplayWindow.h"

namespace wg {

class Keypair {
 public:
  Keypair(SessionKeys&& keys, TimePoint created);
  Keypair(const Keypair&) = delete;
  Keypair& operator=(const Keypair&) = delete;
  ~Keypair();

  std::uint32_t LocalIndex() const { return localIndex_; }
  bool IsInitiator() const { return isInitiator_; }
  TimePoint Created() const { return created_; }
  // Counters handed out so far.
  std::uint64_t SentCount() const { return nextCounter_.load(std::memory_order_relaxed); }

  // The first of n consecutive counters, or nothing once they would reach limit (the session
  // may then send no more).
  std::optional<std::uint64_t> ReserveCounters(std::uint64_t n, std::uint64_t limit);

  // No counter is handed out any more: the session may only receive.
  void StopSending() { nextCounter_.store(std::numeric_limits<std::uint64_t>::max(), std::memory_order_relaxed); }

  // Encrypts in place the plaintext at packet + kTransportHeaderSize and writes the header in
  // front; packet must have room for the tag after the plaintext. Returns the datagram size.
  std::size_t Seal(std::uint64_t counter, std::uint8_t* packet, std::size_t plaintextSize);

  // Authenticates and decrypts a transport datagram in place; the plaintext is then at
  // datagram + kTransportHeaderSize, datagram.size() - kTransportOverhead bytes long.
  bool Open(std::span<std::uint8_t> datagram);

  ReplayWindow& Replay() { return replay_; }

  // Keypairs in this process: sessions whose keys are still in memory.
  static std::size_t LiveCount();

 private:
  std::mutex sealMutex_;
  crypto::ChaCha20Poly1305Key sendKey_;
  crypto::ChaCha20Poly1305Key receiveKey_;
  const bool isInitiator_;
  const std::uint32_t localIndex_;
  const std::uint32_t remoteIndex_;
  const TimePoint created_;
  std::atomic<std::uint64_t> nextCounter_{0};
  ReplayWindow replay_;
};

}  // namespace wg
