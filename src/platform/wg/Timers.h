#pragma once
// The per-peer timer state machine of WireGuard. Protocol events arm or cancel deadlines;
// Tick(now) reports which deadlines passed as actions for the peer to take. Pure: no clock,
// no threads; the caller passes the time and serialises calls.
#include <functional>
#include <optional>

#include "platform/wg/Constants.h"

namespace wg {

struct TimerActions {
  // Resend the initiation that got no response; retryAttempt counts from 1.
  bool retryHandshake = false;
  int retryAttempt = 0;
  // Retries exhausted: drop the packets waiting for a session.
  bool giveUpHandshake = false;
  // Data came in and nothing went out for a while: send an empty packet.
  bool sendKeepalive = false;
  // Data went out and nothing came back: start a new handshake.
  bool newHandshake = false;
  // Nothing happened for three session lifetimes: wipe every key.
  bool zeroKeys = false;
  // The configured persistent keepalive interval passed without any traffic.
  bool persistentKeepalive = false;

  bool Any() const {
    return retryHandshake || giveUpHandshake || sendKeepalive || newHandshake || zeroKeys || persistentKeepalive;
  }
};

class PeerTimers {
 public:
  // jitter gives the random extra delay added to handshake timeouts (0 to about a third of a second).
  PeerTimers(const Timing& timing, std::function<Duration()> jitter);

  void SetPersistentKeepalive(Duration interval) { persistentInterval_ = interval; }

  void DataSent(TimePoint now);
  void DataReceived(TimePoint now);
  void AnyAuthenticatedPacketSent();
  void AnyAuthenticatedPacketReceived();
  void AnyAuthenticatedPacketTraversal(TimePoint now);
  void HandshakeInitiated(TimePoint now);
  void HandshakeComplete();
  void SessionDerived(TimePoint now);
  // A handshake started afresh (not as a retry) counts its attempts from zero.
  void ResetHandshakeAttempts() { handshakeAttempts_ = 0; }

  TimerActions Tick(TimePoint now);
  // Cancels everything (the peer is going down).
  void Stop();

  // The earliest armed deadline, for a caller that sleeps until then.
  std::optional<TimePoint> NextDeadline() const;

 private:
  static bool Due(std::optional<TimePoint>& deadline, TimePoint now);

  const Timing& timing_;
  std::function<Duration()> jitter_;
  Duration persistentInterval_{0};
  std::optional<TimePoint> retransmitHandshake_;
  std::optional<TimePoint> sendKeepalive_;
  std::optional<TimePoint> newHandshake_;
  std::optional<TimePoint> zeroKeyMaterial_;
  std::optional<TimePoint> persistentKeepalive_;
  int handshakeAttempts_ = 0;
  bool needAnotherKeepalive_ = false;
};

}  // namespace wg
