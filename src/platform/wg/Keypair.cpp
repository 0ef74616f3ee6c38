#include "platform/wg/Keypair.h"

#include "platform/crypto/X25519.h"
#include "platform/wg/Messages.h"

namespace wg {

Keypair::Keypair(SessionKeys&& keys, TimePoint created)
    : sendKey_(keys.send),
      receiveKey_(keys.receive),
      isInitiator_(keys.isInitiator),
      localIndex_(keys.localIndex),
      remoteIndex_(keys.remoteIndex),
      created_(created) {
  crypto::Wipe(keys.send);
  crypto::Wipe(keys.receive);
}

Keypair::~Keypair() {
  crypto::Wipe(sendKey_);
  crypto::Wipe(receiveKey_);
}

std::optional<std::uint64_t> Keypair::ReserveCounters(std::uint64_t n, std::uint64_t limit) {
  std::uint64_t first = nextCounter_.load(std::memory_order_relaxed);
  do {
    if (first >= limit || limit - first < n) return std::nullopt;
  } while (!nextCounter_.compare_exchange_weak(first, first + n, std::memory_order_relaxed));
  return first;
}

std::size_t Keypair::Seal(std::uint64_t counter, std::uint8_t* packet, std::size_t plaintextSize) const {
  StoreLe32(packet, kMessageTransport);
  StoreLe32(packet + kTransportReceiverOffset, remoteIndex_);
  StoreLe64(packet + kTransportCounterOffset, counter);
  std::uint8_t* text = packet + kTransportHeaderSize;
  crypto::ChaCha20Poly1305Seal(sendKey_, crypto::CounterNonce(counter), {}, {text, plaintextSize}, text);
  return kTransportOverhead + plaintextSize;
}

bool Keypair::Open(std::span<std::uint8_t> datagram) const {
  if (datagram.size() < kTransportOverhead) return false;
  const std::uint64_t counter = LoadLe64(datagram.data() + kTransportCounterOffset);
  std::uint8_t* text = datagram.data() + kTransportHeaderSize;
  return crypto::ChaCha20Poly1305Open(receiveKey_, crypto::CounterNonce(counter), {},
                                      {text, datagram.size() - kTransportHeaderSize}, text);
}

}  // namespace wg
