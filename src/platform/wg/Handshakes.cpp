// The handshake thread: consumes handshake messages (checking MACs, and under load cookies and
// per-address rates), answers initiations, completes our own handshakes, starts the handshakes
// the packet threads ask for, and runs every peer's timers.
#include <algorithm>

#include "platform/wg/Device.h"

namespace wg {
namespace {

std::span<std::uint8_t> MutableBytes(auto& message) {
  return {reinterpret_cast<std::uint8_t*>(&message), sizeof message};
}

}  // namespace

void Device::WakeHandshakeThread() {
  {
    std::lock_guard lock(queueMutex_);
    handshakeWake_ = true;
  }
  queueChanged_.notify_one();
}

void Device::WakeForTimers(const Peer& peer) {
  const auto deadline = peer.timers.NextDeadline();
  if (deadline && deadline->time_since_epoch().count() < nextWake_.load(std::memory_order_relaxed)) {
    WakeHandshakeThread();
  }
}

void Device::RunHandshakeThread() {
  constexpr Duration kLongestSleep = 1s;
  Duration sleep = kLongestSleep;
  std::unique_lock lock(queueMutex_);
  for (;;) {
    queueChanged_.wait_for(lock, sleep, [&] { return stopping_ || handshakeWake_ || !handshakeQueue_.empty(); });
    if (stopping_) return;
    handshakeWake_ = false;
    std::deque<QueuedHandshake> work;
    work.swap(handshakeQueue_);
    lock.unlock();
    {
      std::shared_lock config(configLock_);
      TimePoint now = options_.now();
      const bool underLoad = UnderLoad(now, work.size());
      for (const QueuedHandshake& queued : work) HandleHandshakeMessage(queued, now, underLoad);
      now = options_.now();
      std::optional<TimePoint> nextDeadline;
      for (auto& [key, peer] : peers_) {
        if (peer->handshakeWanted.exchange(false)) SendHandshakeInitiation(*peer, false, now);
        TickPeer(*peer, now);
        std::lock_guard peerLock(peer->mutex);
        for (const auto& deadline : {peer->timers.NextDeadline(), peer->deferredHandshake}) {
          if (deadline && (!nextDeadline || *deadline < *nextDeadline)) nextDeadline = deadline;
        }
      }
      sleep = nextDeadline ? std::clamp<Duration>(*nextDeadline - now, 1ms, kLongestSleep) : kLongestSleep;
      nextWake_.store((now + sleep).time_since_epoch().count(), std::memory_order_relaxed);
    }
    lock.lock();
  }
}

bool Device::UnderLoad(TimePoint now, std::size_t queued) {
  if (queued >= kHandshakeQueueSize / 8) {
    underLoadUntil_ = now + options_.timing.underLoadAfter;
    return true;
  }
  return underLoadUntil_ && now < *underLoadUntil_;
}

void Device::HandleHandshakeMessage(const QueuedHandshake& queued, TimePoint now, bool underLoad) {
  if (!up_) return;
  const std::uint32_t type = ClassifyDatagram(queued.message);
  if (type == kMessageCookieReply) {
    HandleCookieReply(queued, now);
    return;
  }
  if (!hasPrivateKey_) return;
  if (!cookieChecker_.CheckMac1(queued.message)) {
    log_.Verbosef("Received handshake message with invalid mac1 from {}", queued.source.ToString());
    return;
  }
  if (underLoad) {
    if (!cookieChecker_.CheckMac2(queued.message, queued.source, now)) {
      const std::uint32_t sender = LoadLe32(queued.message.data() + 4);
      const MessageCookieReply reply = cookieChecker_.CreateReply(queued.message, sender, queued.source, now);
      log_.Verbosef("Sending cookie response for denied handshake message for {}", queued.source.ToString());
      const std::span<const std::uint8_t> datagrams[] = {MessageBytes(reply)};
      if (auto sent = bind_->Send(queued.source, datagrams); !sent) {
        log_.Verbosef("Failed to send cookie response: {}", sent.error().Message());
      }
      return;
    }
    if (!rateLimiter_.Allow(queued.source, now)) return;
  }
  if (type == kMessageInitiation) {
    HandleInitiation(queued, now);
  } else {
    HandleResponse(queued, now);
  }
}

void Device::HandleInitiation(const QueuedHandshake& queued, TimePoint now) {
  const auto msg = ReadMessage<MessageInitiation>(queued.message);
  const auto start = DecryptInitiationStatic(identity_, msg);
  if (!start) {
    log_.Verbosef("Received invalid initiation message from {}", queued.source.ToString());
    return;
  }
  Peer* found = FindPeer(start->remoteStatic);
  if (found == nullptr) return;
  Peer& peer = *found;
  MessageResponse response;
  Endpoint endpoint;
  {
    std::lock_guard lock(peer.mutex);
    if (!peer.running) return;
    const auto consumed = FinishInitiation(*start, peer.keys, msg);
    if (!consumed) {
      log_.Verbosef("Received invalid initiation message from {}", queued.source.ToString());
      return;
    }
    const std::uint32_t oldIndex = peer.handshake.localIndex;
    if (!AcceptInitiation(peer.handshake, *consumed, now, options_.timing.handshakeInitiationRate)) {
      log_.Verbosef("{} - Dropped a replayed or too frequent handshake initiation", peer.label);
      return;
    }
    if (oldIndex != 0) indices_.Delete(oldIndex);
    log_.Verbosef("{} - Received handshake initiation", peer.label);
    peer.endpoint = queued.source;
    peer.timers.AnyAuthenticatedPacketTraversal(now);
    peer.timers.AnyAuthenticatedPacketReceived();
    peer.rxBytes.fetch_add(queued.message.size(), std::memory_order_relaxed);

    const std::uint32_t index = indices_.NewHandshakeIndex(&peer);
    auto created = CreateResponse(peer.handshake, peer.keys, index);
    if (!created) {
      indices_.Delete(index);
      peer.handshake.Clear();
      log_.Errorf("{} - Failed to create handshake response", peer.label);
      return;
    }
    response = *created;
    peer.cookies.AddMacs(MutableBytes(response), now);
    auto session = DeriveSession(peer.handshake);
    auto keypair = std::make_shared<Keypair>(std::move(*session), now);
    indices_.SwapForKeypair(index, keypair);
    peer.BeginSession(std::move(keypair));
    peer.timers.SessionDerived(now);
    peer.handshake.lastSentHandshake = now;
    peer.timers.AnyAuthenticatedPacketTraversal(now);
    peer.timers.AnyAuthenticatedPacketSent();
    endpoint = *peer.endpoint;
  }
  log_.Verbosef("{} - Sending handshake response", peer.label);
  const std::span<const std::uint8_t> datagrams[] = {MessageBytes(response)};
  SendSealed(peer, endpoint, datagrams);
}

void Device::HandleResponse(const QueuedHandshake& queued, TimePoint now) {
  const auto msg = ReadMessage<MessageResponse>(queued.message);
  const auto entry = indices_.Lookup(LoadLe32(msg.receiver.data()));
  if (!entry || entry->keypair) return;
  Peer& peer = *entry->peer;
  {
    std::lock_guard lock(peer.mutex);
    if (!peer.running) return;
    if (!ConsumeResponse(identity_, peer.keys, peer.handshake, msg)) {
      log_.Verbosef("{} - Received invalid handshake response", peer.label);
      return;
    }
    log_.Verbosef("{} - Received handshake response", peer.label);
    peer.endpoint = queued.source;
    peer.timers.AnyAuthenticatedPacketTraversal(now);
    peer.timers.AnyAuthenticatedPacketReceived();
    peer.rxBytes.fetch_add(queued.message.size(), std::memory_order_relaxed);
    auto session = DeriveSession(peer.handshake);
    auto keypair = std::make_shared<Keypair>(std::move(*session), now);
    indices_.SwapForKeypair(keypair->LocalIndex(), keypair);
    peer.BeginSession(std::move(keypair));
    peer.timers.SessionDerived(now);
    peer.timers.HandshakeComplete();
    peer.sentLastMinuteHandshake = false;
    peer.lastHandshake = options_.wallNow();
  }
  // Sends what waited for the session, or a keepalive that confirms it to the responder.
  SendKeepalive(peer, now);
}

void Device::HandleCookieReply(const QueuedHandshake& queued, TimePoint now) {
  const auto reply = ReadMessage<MessageCookieReply>(queued.message);
  const auto entry = indices_.Lookup(LoadLe32(reply.receiver.data()));
  if (!entry) return;
  Peer& peer = *entry->peer;
  std::lock_guard lock(peer.mutex);
  if (!peer.running) return;
  if (peer.cookies.ConsumeReply(reply, now)) {
    log_.Verbosef("{} - Received cookie response", peer.label);
  } else {
    log_.Verbosef("{} - Could not decrypt invalid cookie response", peer.label);
  }
}

void Device::SendHandshakeInitiation(Peer& peer, bool isRetry, TimePoint now) {
  MessageInitiation msg;
  std::optional<Endpoint> endpoint;
  {
    std::lock_guard lock(peer.mutex);
    if (!peer.running) return;
    if (!isRetry) peer.timers.ResetHandshakeAttempts();
    if (peer.handshake.lastSentHandshake && now - *peer.handshake.lastSentHandshake < options_.timing.rekeyTimeout) {
      // Too soon after the last one. Packets waiting for a session must not wait for the next
      // packet to ask again: come back when a handshake may be sent.
      if (!peer.staged.empty()) peer.deferredHandshake = *peer.handshake.lastSentHandshake + options_.timing.rekeyTimeout;
      return;
    }
    peer.deferredHandshake.reset();
    peer.handshake.lastSentHandshake = now;
    if (peer.handshake.localIndex != 0) indices_.Delete(peer.handshake.localIndex);
    peer.handshake.localIndex = 0;
    const std::uint32_t index = indices_.NewHandshakeIndex(&peer);
    auto created = hasPrivateKey_ ? CreateInitiation(identity_, peer.keys, peer.handshake, index,
                                                     Tai64nOf(options_.wallNow()))
                                  : std::nullopt;
    if (!created) {
      indices_.Delete(index);
      log_.Errorf("{} - Failed to create initiation message", peer.label);
      return;
    }
    msg = *created;
    peer.cookies.AddMacs(MutableBytes(msg), now);
    peer.timers.AnyAuthenticatedPacketTraversal(now);
    peer.timers.AnyAuthenticatedPacketSent();
    peer.timers.HandshakeInitiated(now);
    endpoint = peer.endpoint;
  }
  log_.Verbosef("{} - Sending handshake initiation", peer.label);
  if (!endpoint) {
    log_.Verbosef("{} - Failed to send handshake initiation: no known endpoint for peer", peer.label);
    return;
  }
  const std::span<const std::uint8_t> datagrams[] = {MessageBytes(msg)};
  SendSealed(peer, *endpoint, datagrams);
}

void Device::TickPeer(Peer& peer, TimePoint now) {
  TimerActions actions;
  bool deferred = false;
  {
    std::lock_guard lock(peer.mutex);
    if (!peer.running) return;
    actions = peer.timers.Tick(now);
    if (actions.giveUpHandshake) peer.staged.clear();
    if (actions.zeroKeys) peer.ZeroAndFlush();
    if (peer.deferredHandshake && *peer.deferredHandshake <= now) {
      peer.deferredHandshake.reset();
      deferred = !peer.staged.empty();
    }
  }
  if (deferred) SendHandshakeInitiation(peer, false, now);
  if (!actions.Any()) return;
  const auto seconds = [](Duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); };
  if (actions.retryHandshake) {
    log_.Verbosef("{} - Handshake did not complete after {} seconds, retrying (try {})", peer.label,
                  seconds(options_.timing.rekeyTimeout), actions.retryAttempt + 1);
    SendHandshakeInitiation(peer, true, now);
  }
  if (actions.giveUpHandshake) {
    log_.Verbosef("{} - Handshake did not complete after {} attempts, giving up", peer.label,
                  options_.timing.MaxHandshakeAttempts() + 2);
  }
  if (actions.newHandshake) {
    log_.Verbosef("{} - Retrying handshake because we stopped hearing back after {} seconds", peer.label,
                  seconds(options_.timing.keepaliveTimeout + options_.timing.rekeyTimeout));
    SendHandshakeInitiation(peer, false, now);
  }
  if (actions.zeroKeys) {
    log_.Verbosef("{} - Removing all keys, since we haven't received a new one in {} seconds", peer.label,
                  seconds(3 * options_.timing.rejectAfterTime));
  }
  if (actions.sendKeepalive || actions.persistentKeepalive) SendKeepalive(peer, now);
}

}  // namespace wg
