// The receive path: transport datagrams are authenticated and decrypted in place, checked
// against the replay window and the sender's allowed networks, and written to the TUN device
// in batches; handshake messages go to the handshake thread.
#include "platform/wg/Device.h"
#include "platform/wg/Packet.h"

namespace wg {
namespace {

struct Authenticated {
  Peer* peer;
  std::shared_ptr<Keypair> keypair;
  ReceivedDatagram* datagram;
};

}  // namespace

void Device::RunReceiver() {
  std::vector<ReceivedDatagram> datagrams(bind_->BatchSize());
  for (;;) {
    auto received = bind_->Receive(datagrams);
    if (!received) {
      log_.Errorf("Failed to receive datagrams: {}", received.error().Message());
      if (!up_) return;
      continue;
    }
    if (*received == 0) return;
    std::shared_lock config(configLock_);
    ReceiveBatch(std::span(datagrams).first(*received), options_.now());
  }
}

void Device::QueueHandshakeMessage(std::span<const std::uint8_t> message, const Endpoint& source) {
  {
    std::lock_guard lock(queueMutex_);
    if (handshakeQueue_.size() >= kHandshakeQueueSize) return;
    handshakeQueue_.push_back(QueuedHandshake{{message.begin(), message.end()}, source});
  }
  queueChanged_.notify_one();
}

void Device::ReceiveBatch(std::span<ReceivedDatagram> datagrams, TimePoint now) {
  thread_local std::vector<Authenticated> authenticated;
  thread_local std::vector<PacketBuffer> toTun;
  // The batch's keypairs go with the batch: a session dropped meanwhile (zeroing timer, peer
  // removal, key change) must not live on in this thread until the next datagram arrives.
  struct ReleaseAtEnd {
    ~ReleaseAtEnd() {
      authenticated.clear();
      toTun.clear();
    }
  } release;

  // Consecutive datagrams mostly belong to one session: look its index up once.
  std::uint32_t cachedIndex = 0;
  std::optional<IndexTable::Entry> cached;
  for (ReceivedDatagram& d : datagrams) {
    const std::uint32_t type = ClassifyDatagram(d.data);
    if (type == kMessageInitiation || type == kMessageResponse || type == kMessageCookieReply) {
      QueueHandshakeMessage(d.data, d.source);
      continue;
    }
    if (type != kMessageTransport) continue;
    const std::uint32_t index = LoadLe32(d.data.data() + kTransportReceiverOffset);
    if (!cached || index != cachedIndex) {
      cached = indices_.Lookup(index);
      cachedIndex = index;
    }
    if (!cached || !cached->keypair) continue;
    const std::shared_ptr<Keypair>& keypair = cached->keypair;
    if (now - keypair->Created() >= options_.timing.rejectAfterTime) continue;
    if (!keypair->Open(d.data)) continue;
    // Only authenticated counters may move the window.
    const std::uint64_t counter = LoadLe64(d.data.data() + kTransportCounterOffset);
    if (!keypair->Replay().Accept(counter, options_.timing.rejectAfterMessages)) continue;
    authenticated.push_back(Authenticated{cached->peer, keypair, &d});
  }

  for (std::size_t start = 0; start < authenticated.size();) {
    Peer& peer = *authenticated[start].peer;
    const std::shared_ptr<Keypair> keypair = authenticated[start].keypair;
    std::size_t end = start;
    std::uint64_t bytes = 0;
    bool data = false;
    while (end < authenticated.size() && authenticated[end].keypair == keypair) {
      ReceivedDatagram& d = *authenticated[end].datagram;
      bytes += d.data.size();
      const std::span<std::uint8_t> plaintext = d.data.subspan(kTransportHeaderSize, d.data.size() - kTransportOverhead);
      ++end;
      if (plaintext.empty()) {
        log_.Verbosef("{} - Receiving keepalive packet", peer.label);
        continue;
      }
      data = true;
      const std::size_t length = DeclaredIpLength(plaintext);
      if (length == 0) {
        log_.Verbosef("{} - Dropped a packet with an invalid IP header", peer.label);
        continue;
      }
      const std::span<const std::uint8_t> packet = plaintext.first(length);
      if (allowedIps_.Lookup(SourceAddress(packet)) != &peer) {
        log_.Verbosef("{} - Dropped a packet with a source address outside the peer's allowed IPs", peer.label);
        continue;
      }
      toTun.push_back(PacketBuffer{d.data.data(), d.data.size(), length});
    }
    peer.rxBytes.fetch_add(bytes, std::memory_order_relaxed);

    bool completed = false;
    {
      std::lock_guard lock(peer.mutex);
      // Roaming: the peer is wherever its latest authenticated datagram came from.
      peer.endpoint = authenticated[end - 1].datagram->source;
      if (peer.ReceivedWithKeypair(keypair.get())) {
        completed = true;
        peer.timers.HandshakeComplete();
        peer.sentLastMinuteHandshake = false;
        peer.lastHandshake = options_.wallNow();
      }
      peer.timers.AnyAuthenticatedPacketReceived();
      peer.timers.AnyAuthenticatedPacketTraversal(now);
      if (data) peer.timers.DataReceived(now);
      WakeForTimers(peer);
      // An initiator whose session nears its end starts the next handshake while it can.
      const Duration lastMinute = options_.timing.rejectAfterTime - options_.timing.keepaliveTimeout -
                                  options_.timing.rekeyTimeout;
      if (keypair == peer.current && keypair->IsInitiator() && now - keypair->Created() > lastMinute &&
          !peer.sentLastMinuteHandshake) {
        peer.sentLastMinuteHandshake = true;
        WantHandshake(peer);
      }
    }
    if (completed) {
      log_.Verbosef("{} - Session confirmed by the peer's first packet", peer.label);
      SendStaged(peer, now);
    }
    start = end;
  }

  if (!toTun.empty()) {
    if (auto written = tun_->Write(toTun, kTransportHeaderSize); !written) {
      log_.Errorf("Failed to write packets to TUN device: {}", written.error().Message());
    }
  }
}

}  // namespace wg
