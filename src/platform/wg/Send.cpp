// The send path: packets from the TUN device are routed to peers by destination address,
// encrypted in place and sent in batches; packets without a session wait for a handshake.
#include <cstring>

#include "platform/wg/Device.h"
#include "platform/wg/Packet.h"
#include "platform/wg/PacketMemory.h"

namespace wg {
namespace {

// The largest IP packet, plus room in front for the transport header and behind it for padding
// and the tag, so that a packet is encrypted where the TUN device put it.
constexpr std::size_t kPacketRoom = 65535;
constexpr std::size_t kTailRoom = 16 + 16;

struct PeerGroup {
  Peer* peer;
  std::vector<PacketBuffer*> packets;
};

}  // namespace

void Device::RunTunReader() {
  const std::size_t batch = tun_->BatchSize();
  const std::size_t capacity = kTransportHeaderSize + kPacketRoom;
  const std::size_t stride = capacity + kTailRoom;
  PacketMemory memory(batch * stride);
  std::vector<PacketBuffer> buffers(batch);
  for (std::size_t i = 0; i < batch; ++i) buffers[i] = PacketBuffer{memory.Data() + i * stride, capacity, 0};
  bool holding = false;  // packets were read into the buffers since their memory was last given back
  for (;;) {
    if (holding && tun_->IdleFor(options_.idleRelease)) {
      memory.Discard();
      holding = false;
    }
    auto read = tun_->Read(buffers, kTransportHeaderSize);
    if (!read) {
      if (!closed_) log_.Errorf("Failed to read packet from TUN device: {}", read.error().Message());
      return;
    }
    holding = true;
    if (!up_) continue;
    std::shared_lock config(configLock_);
    RouteFromTun(std::span(buffers).first(*read), options_.now());
  }
}

void Device::RouteFromTun(std::span<PacketBuffer> packets, TimePoint now) {
  thread_local std::vector<PeerGroup> groups;
  for (PeerGroup& g : groups) g.packets.clear();
  std::size_t used = 0;
  for (PacketBuffer& b : packets) {
    const std::span<const std::uint8_t> packet(b.data + kTransportHeaderSize, b.size);
    const auto destination = DestinationAddress(packet);
    if (destination.empty()) continue;
    Peer* peer = allowedIps_.Lookup(destination);
    if (peer == nullptr) continue;
    if (IsOwnTunnelTraffic(packet)) {
      log_.Verbosef("Dropped a packet of the device's own tunnel traffic read from the TUN device");
      continue;
    }
    std::size_t g = 0;
    while (g < used && groups[g].peer != peer) ++g;
    if (g == used) {
      if (used == groups.size()) groups.push_back(PeerGroup{});
      groups[used++].peer = peer;
    }
    groups[g].packets.push_back(&b);
  }
  for (std::size_t g = 0; g < used; ++g) SendData(*groups[g].peer, groups[g].packets, now);
}

// The host may route the peer's own address into the tunnel for a moment; re-encrypting our own
// datagrams would loop them.
bool Device::IsOwnTunnelTraffic(std::span<const std::uint8_t> packet) const {
  const auto ports = UdpPortsOf(packet);
  if (!ports || boundPort_ == 0 || ports->source != boundPort_) return false;
  const auto destination = DestinationAddress(packet);
  for (const auto& [key, peer] : peers_) {
    std::lock_guard lock(peer->mutex);
    if (!peer->endpoint || peer->endpoint->Port() != ports->destination) continue;
    const auto address = peer->endpoint->Address();
    if (address.size() == destination.size() && std::memcmp(address.data(), destination.data(), address.size()) == 0) {
      return true;
    }
  }
  return false;
}

void Device::WantHandshake(Peer& peer) {
  if (!peer.handshakeWanted.exchange(true)) WakeHandshakeThread();
}

void Device::SendSealed(Peer& peer, const Endpoint& to, std::span<const std::span<const std::uint8_t>> datagrams) {
  auto sent = bind_->Send(to, datagrams);
  if (!sent) {
    log_.Verbosef("{} - Failed to send {} datagram(s) to {}: {}", peer.label, datagrams.size(), to.ToString(),
                  sent.error().Message());
    return;
  }
  std::uint64_t bytes = 0;
  for (const auto& d : datagrams) bytes += d.size();
  peer.txBytes.fetch_add(bytes, std::memory_order_relaxed);
}

void Device::SealInPlace(Keypair& keypair, std::uint64_t firstCounter, std::span<PacketBuffer*> packets,
                         std::vector<std::span<const std::uint8_t>>& datagrams) const {
  const int mtu = tun_->Mtu();
  datagrams.clear();
  for (std::size_t i = 0; i < packets.size(); ++i) {
    PacketBuffer& b = *packets[i];
    const std::size_t padded = PaddedLength(b.size, mtu);
    std::memset(b.data + kTransportHeaderSize + b.size, 0, padded - b.size);
    datagrams.emplace_back(b.data, keypair.Seal(firstCounter + i, b.data, padded));
  }
}

// Encrypts packets (each at data + kTransportHeaderSize, with tail room) with the peer's session
// and sends them; without a session they are staged and a handshake is asked for.
void Device::SendData(Peer& peer, std::span<PacketBuffer*> packets, TimePoint now) {
  std::shared_ptr<Keypair> keypair;
  Endpoint endpoint;
  std::optional<std::uint64_t> first;
  {
    std::lock_guard lock(peer.mutex);
    if (!peer.running) return;
    keypair = peer.SendingKeypair(now, options_.timing);
    if (keypair && peer.endpoint && peer.staged.empty()) {
      first = keypair->ReserveCounters(packets.size(), options_.timing.rejectAfterMessages);
    }
    if (!first) {
      for (PacketBuffer* b : packets) peer.Stage({b->data + kTransportHeaderSize, b->size});
    } else {
      endpoint = *peer.endpoint;
      peer.timers.AnyAuthenticatedPacketTraversal(now);
      peer.timers.AnyAuthenticatedPacketSent();
      peer.timers.DataSent(now);
      WakeForTimers(peer);
    }
  }
  if (!first) {
    // Either no session (ask for one) or older packets wait and must go first.
    SendStaged(peer, now);
    return;
  }
  thread_local std::vector<std::span<const std::uint8_t>> datagrams;
  SealInPlace(*keypair, *first, packets, datagrams);
  SendSealed(peer, endpoint, datagrams);
  if (keypair->SentCount() > options_.timing.rekeyAfterMessages ||
      (keypair->IsInitiator() && now - keypair->Created() > options_.timing.rekeyAfterTime)) {
    WantHandshake(peer);
  }
}

void Device::SendStaged(Peer& peer, TimePoint now) {
  std::vector<std::unique_ptr<std::uint8_t[]>> storage;
  std::vector<PacketBuffer> buffers;
  std::shared_ptr<Keypair> keypair;
  Endpoint endpoint;
  std::optional<std::uint64_t> first;
  bool onlyKeepalives = true;
  {
    std::lock_guard lock(peer.mutex);
    if (peer.staged.empty() || !peer.running) return;
    keypair = peer.SendingKeypair(now, options_.timing);
    if (keypair && peer.endpoint) first = keypair->ReserveCounters(peer.staged.size(), options_.timing.rejectAfterMessages);
    if (!first) {
      WantHandshake(peer);
      return;
    }
    endpoint = *peer.endpoint;
    // Copies with room for the header in front and padding and tag behind.
    for (const auto& packet : peer.staged) {
      storage.push_back(std::make_unique<std::uint8_t[]>(kTransportHeaderSize + packet.size() + kTailRoom));
      if (!packet.empty()) std::memcpy(storage.back().get() + kTransportHeaderSize, packet.data(), packet.size());
      buffers.push_back(PacketBuffer{storage.back().get(), kTransportHeaderSize + packet.size(), packet.size()});
      onlyKeepalives = onlyKeepalives && packet.empty();
    }
    peer.staged.clear();
    peer.timers.AnyAuthenticatedPacketTraversal(now);
    peer.timers.AnyAuthenticatedPacketSent();
    // A keepalive expects no answer, so it must not arm the timer that waits for one.
    if (!onlyKeepalives) peer.timers.DataSent(now);
    WakeForTimers(peer);
  }
  if (onlyKeepalives) log_.Verbosef("{} - Sending keepalive packet", peer.label);
  std::vector<PacketBuffer*> pointers;
  for (PacketBuffer& b : buffers) pointers.push_back(&b);
  std::vector<std::span<const std::uint8_t>> datagrams;
  SealInPlace(*keypair, *first, pointers, datagrams);
  SendSealed(peer, endpoint, datagrams);
}

void Device::SendKeepalive(Peer& peer, TimePoint now) {
  {
    std::lock_guard lock(peer.mutex);
    if (!peer.running) return;
    if (peer.staged.empty()) peer.staged.emplace_back();
  }
  SendStaged(peer, now);
}

}  // namespace wg
