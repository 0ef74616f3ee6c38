#pragma once
// The Noise_IKpsk2 handshake of WireGuard, as pure functions over a per-peer handshake state:
// no sockets, no clocks (the caller passes times in), no locks (the caller serialises).
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/crypto/ChaCha20Poly1305.h"
#include "platform/wg/Constants.h"
#include "platform/wg/KeyText.h"
#include "platform/wg/Messages.h"

namespace wg {

// The device's own static key pair.
struct StaticIdentity {
  Key privateKey{};
  Key publicKey{};
};

// What the handshake needs to know about one peer.
struct NoisePeerKeys {
  Key remoteStatic{};
  Key presharedKey{};
  // DH(own private, peer public), computed when either key changes; invalid when the result
  // is all zeros (a low-order peer key), which makes every handshake with the peer fail.
  Key staticStatic{};
  bool staticStaticValid = false;

  // Fills staticStatic from the device's private key; wipes it when the key is unusable.
  void Precompute(const StaticIdentity& identity);
  ~NoisePeerKeys();
};

enum class HandshakeStage { kZeroed, kInitiationCreated, kInitiationConsumed, kResponseCreated, kResponseConsumed };

struct Handshake {
  HandshakeStage stage = HandshakeStage::kZeroed;
  Key hash{};
  Key chainingKey{};
  Key localEphemeral{};  // private
  Key remoteEphemeral{};
  std::uint32_t localIndex = 0;
  std::uint32_t remoteIndex = 0;
  // Replay and flood protection of consumed initiations; kept across Clear().
  Tai64n latestTimestamp{};
  std::optional<TimePoint> lastInitiationConsumption;
  // When this side last sent an initiation or a response; kept across Clear().
  std::optional<TimePoint> lastSentHandshake;

  Handshake() = default;
  Handshake(const Handshake&) = delete;
  Handshake& operator=(const Handshake&) = delete;
  ~Handshake();
  // Forgets the session in progress and wipes its secrets.
  void Clear();
};

// The transport keys a completed handshake yields.
struct SessionKeys {
  crypto::AeadKey send{};
  crypto::AeadKey receive{};
  bool isInitiator = false;
  std::uint32_t localIndex = 0;
  std::uint32_t remoteIndex = 0;

  SessionKeys() = default;
  SessionKeys(const SessionKeys&) = delete;
  SessionKeys& operator=(const SessionKeys&) = delete;
  SessionKeys(SessionKeys&&) noexcept;
  ~SessionKeys();
};

// A TAI64N label of a wall-clock time, its nanoseconds rounded down so that it reveals little
// about the sender's clock; later times give labels that compare greater byte by byte.
Tai64n Tai64nOf(std::chrono::system_clock::time_point wallTime);

// Initiator, first message. Leaves mac1 and mac2 zero (the cookie code fills them).
std::optional<MessageInitiation> CreateInitiation(const StaticIdentity& identity, const NoisePeerKeys& peer,
                                                  Handshake& handshake, std::uint32_t localIndex,
                                                  const Tai64n& timestamp);

// Responder, first half of consuming an initiation: decrypt the initiator's static key.
struct InitiationStart {
  Key remoteStatic{};
  Key hash{};
  Key chainingKey{};
  ~InitiationStart();
};
std::optional<InitiationStart> DecryptInitiationStatic(const StaticIdentity& identity, const MessageInitiation& msg);

// Responder, second half, once the peer is known: decrypt the timestamp.
struct ConsumedInitiation {
  Key remoteEphemeral{};
  std::uint32_t sender = 0;
  Tai64n timestamp{};
  Key hash{};
  Key chainingKey{};
  ~ConsumedInitiation();
};
std::optional<ConsumedInitiation> FinishInitiation(const InitiationStart& start, const NoisePeerKeys& peer,
                                                   const MessageInitiation& msg);

// Responder: takes a consumed initiation into the peer's handshake unless its timestamp is not
// newer than the last one taken (a replay) or it comes less than floodRate after it.
bool AcceptInitiation(Handshake& handshake, const ConsumedInitiation& consumed, TimePoint now, Duration floodRate);

// Responder, second message; needs an accepted initiation.
std::optional<MessageResponse> CreateResponse(Handshake& handshake, const NoisePeerKeys& peer,
                                              std::uint32_t localIndex);

// Initiator: consumes the response to its own initiation; the state is untouched on failure.
bool ConsumeResponse(const StaticIdentity& identity, const NoisePeerKeys& peer, Handshake& handshake,
                     const MessageResponse& msg);

// Either side, once its half is done: the transport keys. Clears the handshake.
std::optional<SessionKeys> DeriveSession(Handshake& handshake);

}  // namespace wg
