#include "platform/wg/Peer.h"

namespace wg {

Peer::Peer(const Key& publicKey, const Timing& timing, std::function<Duration()> jitter, IndexTable& indices)
    : label(PeerLabel(publicKey)),
      cookies(timing.cookieRefreshTime),
      timers(timing, std::move(jitter)),
      indices_(indices) {
  keys.remoteStatic = publicKey;
  cookies.SetPeerPublicKey(publicKey);
}

Peer::~Peer() {
  std::lock_guard lock(mutex);
  ZeroAndFlush();
}

void Peer::Drop(std::shared_ptr<Keypair>& slot) {
  if (slot) indices_.Delete(slot->LocalIndex());
  slot.reset();
}

void Peer::BeginSession(std::shared_ptr<Keypair> keypair) {
  if (keypair->IsInitiator()) {
    if (next) {
      // The responder session nobody used becomes previous; the old current goes.
      Drop(previous);
      previous = std::move(next);
      Drop(current);
    } else {
      Drop(previous);
      previous = std::move(current);
    }
    current = std::move(keypair);
  } else {
    Drop(next);
    Drop(previous);
    next = std::move(keypair);
  }
}

bool Peer::ReceivedWithKeypair(const Keypair* keypair) {
  if (!next || next.get() != keypair) return false;
  Drop(previous);
  previous = std::move(current);
  current = std::move(next);
  return true;
}

std::shared_ptr<Keypair> Peer::SendingKeypair(TimePoint now, const Timing& timing) const {
  if (!current || current->SentCount() >= timing.rejectAfterMessages ||
      now - current->Created() >= timing.rejectAfterTime) {
    return nullptr;
  }
  return current;
}

void Peer::ExpireSessions(TimePoint now, const Timing& timing) {
  if (handshake.localIndex != 0) indices_.Delete(handshake.localIndex);
  handshake.Clear();
  handshake.lastSentHandshake = now - timing.rekeyTimeout - 1s;
  if (current) current->StopSending();
  if (next) next->StopSending();
}

void Peer::ZeroAndFlush() {
  Drop(previous);
  Drop(current);
  Drop(next);
  if (handshake.localIndex != 0) indices_.Delete(handshake.localIndex);
  handshake.Clear();
  staged.clear();
  deferredHandshake.reset();
}

void Peer::Stage(std::span<const std::uint8_t> packet) {
  if (staged.size() >= kMaxStagedPackets) staged.pop_front();
  staged.emplace_back(packet.begin(), packet.end());
}

}  // namespace wg
