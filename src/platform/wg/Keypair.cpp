#include "platform/wg/Keypair.h"

#include "platform/crypto/X25519.h"
#include "platform/wg/Messages.h"

namespace wg {
namespace {

std::atomic<std::size_t> live{0};

}  // namespace

Keypair::Keypair(SessionKeys&& keys, TimePoint created)
    : sendKey_(keys.send, crypto::ChaCha20Poly1305Key::Direction::kSeal),
      receiveKey_(keys.receive, crypto::ChaCha20Poly1305Key::Direction::kOpen),
      isInitiator_(keys.isInitiator),
      localIndex_(keys.localIndex),
      remoteIndex_(keys.remoteIndex),
      created_(created) {
  crypto::Wipe(keys.send);
  crypto::Wipe(keys.receive);
  live.fetch_add(1, std::memory_order_relaxed);
}

Keypair::~Keypair() { live.fetch_sub(1, std::memory_order_relaxed); }

std::size_t Keypair::LiveCount() { return live.load(std::memory_order_relaxed); }

std::optional<std::uint64_t> Keypair::ReserveCounters(std::uint64_t n, std::uint64_t limit) {
  std::uint64_t first = nextCounter_.load(std::memory_order_relaxed);
  do {
    if (first >= limit || limit - first < n) return std::nullopt;
  } while (!nextCounter_.compare_exchange_weak(first, first + n, std::memory_order_relaxed));
  return first;
}

std::size_t Keypair::Seal(std::uint64_t counter, std::uint8_t* packet, std::size_t plaintextSize) {
  StoreLe32(packet, kMessageTransport);
  StoreLe32(packet + kTransportReceiverOffset, remoteIndex_);
  StoreLe64(packet + kTransportCounterOffset, counter);
  std::uint8_t* text = packet + kTransportHeaderSize;
  std::lock_guard lock(sealMutex_);
  sendKey_.Seal(crypto::CounterNonce(counter), {}, {text, plaintextSize}, text);
  return kTransportOverhead + plaintextSize;
}

bool Keypair::Open(std::span<std::uint8_t> datagram) {
  if (datagram.size() < kTransportOverhead) return false;
  const std::uint64_t counter = LoadLe64(datagram.data() + kTransportCounterOffset);
  std::uint8_t* text = datagram.data() + kTransportHeaderSize;
  return receiveKey_.Open(crypto::CounterNonce(counter), {}, {text, datagram.size() - kTransportHeaderSize}, text);
}

}  // namespace wg
