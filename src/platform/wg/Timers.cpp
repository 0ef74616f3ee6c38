#include "platform/wg/Timers.h"

#include <algorithm>

namespace wg {

PeerTimers::PeerTimers(const Timing& timing, std::function<Duration()> jitter)
    : timing_(timing), jitter_(std::move(jitter)) {}

void PeerTimers::DataSent(TimePoint now) {
  if (!retransmitHandshake_ && !newHandshake_) {
    newHandshake_ = now + timing_.keepaliveTimeout + timing_.rekeyTimeout + jitter_();
  }
}

void PeerTimers::DataReceived(TimePoint now) {
  if (!sendKeepalive_) {
    sendKeepalive_ = now + timing_.keepaliveTimeout;
  } else {
    needAnotherKeepalive_ = true;
  }
}

void PeerTimers::AnyAuthenticatedPacketSent() { sendKeepalive_.reset(); }

void PeerTimers::AnyAuthenticatedPacketReceived() { newHandshake_.reset(); }

void PeerTimers::AnyAuthenticatedPacketTraversal(TimePoint now) {
  if (persistentInterval_ > Duration::zero()) persistentKeepalive_ = now + persistentInterval_;
}

void PeerTimers::HandshakeInitiated(TimePoint now) {
  retransmitHandshake_ = now + timing_.rekeyTimeout + jitter_();
}

void PeerTimers::HandshakeComplete() {
  retransmitHandshake_.reset();
  handshakeAttempts_ = 0;
}

void PeerTimers::SessionDerived(TimePoint now) { zeroKeyMaterial_ = now + 3 * timing_.rejectAfterTime; }

bool PeerTimers::Due(std::optional<TimePoint>& deadline, TimePoint now) {
  if (!deadline || *deadline > now) return false;
  deadline.reset();
  return true;
}

TimerActions PeerTimers::Tick(TimePoint now) {
  TimerActions actions;
  if (Due(retransmitHandshake_, now)) {
    if (handshakeAttempts_ > timing_.MaxHandshakeAttempts()) {
      actions.giveUpHandshake = true;
      if (!zeroKeyMaterial_) zeroKeyMaterial_ = now + 3 * timing_.rejectAfterTime;
    } else {
      ++handshakeAttempts_;
      actions.retryHandshake = true;
      actions.retryAttempt = handshakeAttempts_;
    }
  }
  if (Due(sendKeepalive_, now)) {
    actions.sendKeepalive = true;
    if (needAnotherKeepalive_) {
      needAnotherKeepalive_ = false;
      sendKeepalive_ = now + timing_.keepaliveTimeout;
    }
  }
  if (Due(newHandshake_, now)) actions.newHandshake = true;
  if (Due(zeroKeyMaterial_, now)) actions.zeroKeys = true;
  if (Due(persistentKeepalive_, now) && persistentInterval_ > Duration::zero()) actions.persistentKeepalive = true;
  return actions;
}

void PeerTimers::Stop() {
  retransmitHandshake_.reset();
  sendKeepalive_.reset();
  newHandshake_.reset();
  zeroKeyMaterial_.reset();
  persistentKeepalive_.reset();
  handshakeAttempts_ = 0;
  needAnotherKeepalive_ = false;
}

std::optional<TimePoint> PeerTimers::NextDeadline() const {
  std::optional<TimePoint> next;
  for (const auto& d : {retransmitHandshake_, sendKeepalive_, newHandshake_, zeroKeyMaterial_, persistentKeepalive_}) {
    if (d && (!next || *d < *next)) next = d;
  }
  return next;
}

}  // namespace wg
