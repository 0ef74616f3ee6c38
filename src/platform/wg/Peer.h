#pragma once
// One peer of a device: its keys and settings, its handshake and sessions, its timers and
// counters. The device's packet and handshake threads do the work; this holds the state and
// the session bookkeeping that must stay consistent with the index table.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/wg/Constants.h"
#include "platform/wg/Cookie.h"
#include "platform/wg/Endpoint.h"
#include "platform/wg/IndexTable.h"
#include "platform/wg/Keypair.h"
#include "platform/wg/Noise.h"
#include "platform/wg/Timers.h"

namespace wg {

struct Peer {
  Peer(const Key& publicKey, const Timing& timing, std::function<Duration()> jitter, IndexTable& indices);
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer();

  // Written at creation or under the device's exclusive configuration lock.
  NoisePeerKeys keys;
  std::uint16_t persistentKeepaliveSeconds = 0;
  const std::string label;

  // Bytes of the datagrams sent to and authenticated from this peer.
  std::atomic<std::uint64_t> rxBytes{0};
  std::atomic<std::uint64_t> txBytes{0};
  // Set by the packet threads to have the handshake thread start a handshake.
  std::atomic<bool> handshakeWanted{false};

  // Everything below only with mutex held.
  std::mutex mutex;
  Handshake handshake;
  CookieGenerator cookies;
  PeerTimers timers;
  std::shared_ptr<Keypair> previous;
  std::shared_ptr<Keypair> current;
  std::shared_ptr<Keypair> next;  // responder's new session until the initiator uses it
  std::optional<Endpoint> endpoint;
  std::deque<std::vector<std::uint8_t>> staged;  // packets waiting for a session
  std::optional<std::chrono::system_clock::time_point> lastHandshake;
  bool sentLastMinuteHandshake = false;
  // When a handshake asked for too soon after the last one may be sent for the waiting packets.
  std::optional<TimePoint> deferredHandshake;
  bool running = false;  // the device is up

  // A session from a completed handshake: the initiator uses it at once, the responder keeps it
  // as next until the first packet on it arrives.
  void BeginSession(std::shared_ptr<Keypair> keypair);
  // True when keypair was next and now is current (the responder's handshake completes).
  bool ReceivedWithKeypair(const Keypair* keypair);
  // The session to encrypt with, or null when there is none that may still send.
  std::shared_ptr<Keypair> SendingKeypair(TimePoint now, const Timing& timing) const;
  // The device's private key changed: no session may send any more, and a handshake may start at once.
  void ExpireSessions(TimePoint now, const Timing& timing);
  // Forgets the handshake, every session and the waiting packets; wipes their keys.
  void ZeroAndFlush();
  // Queues a copy of a packet for when a session exists, dropping the oldest when full.
  void Stage(std::span<const std::uint8_t> packet);

 private:
  void Drop(std::shared_ptr<Keypair>& slot);

  IndexTable& indices_;
};

}  // namespace wg
