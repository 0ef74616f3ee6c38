#include "platform/wg/Noise.h"

#include <algorithm>

#include "platform/crypto/Blake2s.h"
#include "platform/crypto/X25519.h"

namespace wg {
namespace {

using crypto::Bytes;

constexpr std::string_view kConstruction = "Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s";
constexpr std::string_view kIdentifier = "WireGuard v1 zx2c4 Jason@zx2c4.com";

Bytes Text(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

const Key& InitialChainingKey() {
  static const Key key = crypto::Blake2s({Text(kConstruction)});
  return key;
}

const Key& InitialHash() {
  static const Key hash = crypto::Blake2s({InitialChainingKey(), Text(kIdentifier)});
  return hash;
}

void MixHash(Key& hash, Bytes data) { hash = crypto::Blake2s({hash, data}); }

// HKDF over HMAC-BLAKE2s as the Noise framework defines it, with one to three outputs.
void Kdf(const Key& chainingKey, Bytes input, Key* out1, Key* out2 = nullptr, Key* out3 = nullptr) {
  Key prk = crypto::HmacBlake2s(chainingKey, {input});
  const std::uint8_t one = 1, two = 2, three = 3;
  Key t1 = crypto::HmacBlake2s(prk, {Bytes(&one, 1)});
  Key t2{};
  Key t3{};
  if (out2 != nullptr) t2 = crypto::HmacBlake2s(prk, {t1, Bytes(&two, 1)});
  if (out3 != nullptr) t3 = crypto::HmacBlake2s(prk, {t2, Bytes(&three, 1)});
  *out1 = t1;
  if (out2 != nullptr) *out2 = t2;
  if (out3 != nullptr) *out3 = t3;
  crypto::Wipe(prk);
  crypto::Wipe(t1);
  crypto::Wipe(t2);
  crypto::Wipe(t3);
}

// Mixes DH(privateKey, publicKey) into the chaining key, optionally deriving a cipher key;
// false when the result is all zeros.
bool MixDh(Key& chainingKey, const Key& privateKey, const Key& publicKey, Key* cipherKey = nullptr) {
  auto shared = crypto::X25519(privateKey, publicKey);
  if (!shared) return false;
  if (cipherKey != nullptr) {
    Kdf(chainingKey, *shared, &chainingKey, cipherKey);
  } else {
    Kdf(chainingKey, *shared, &chainingKey);
  }
  crypto::Wipe(*shared);
  return true;
}

// The responder's half of the hash that does not depend on the message: H(initial || S_r).
Key HashWithResponder(const Key& responderPublic) { return crypto::Blake2s({InitialHash(), responderPublic}); }

constexpr crypto::ChaChaNonce kZeroNonce{};

}  // namespace

void NoisePeerKeys::Precompute(const StaticIdentity& identity) {
  auto shared = crypto::X25519(identity.privateKey, remoteStatic);
  staticStaticValid = shared.has_value();
  if (shared) {
    staticStatic = *shared;
    crypto::Wipe(*shared);
  } else {
    crypto::Wipe(staticStatic);
  }
}

NoisePeerKeys::~NoisePeerKeys() {
  crypto::Wipe(presharedKey);
  crypto::Wipe(staticStatic);
}

Handshake::~Handshake() { Clear(); }

void Handshake::Clear() {
  crypto::Wipe(hash);
  crypto::Wipe(chainingKey);
  crypto::Wipe(localEphemeral);
  crypto::Wipe(remoteEphemeral);
  localIndex = 0;
  remoteIndex = 0;
  stage = HandshakeStage::kZeroed;
}

SessionKeys::SessionKeys(SessionKeys&& other) noexcept
    : send(other.send),
      receive(other.receive),
      isInitiator(other.isInitiator),
      localIndex(other.localIndex),
      remoteIndex(other.remoteIndex) {
  crypto::Wipe(other.send);
  crypto::Wipe(other.receive);
}

SessionKeys::~SessionKeys() {
  crypto::Wipe(send);
  crypto::Wipe(receive);
}

InitiationStart::~InitiationStart() {
  crypto::Wipe(hash);
  crypto::Wipe(chainingKey);
}

ConsumedInitiation::~ConsumedInitiation() {
  crypto::Wipe(hash);
  crypto::Wipe(chainingKey);
}

Tai64n Tai64nOf(std::chrono::system_clock::time_point wallTime) {
  constexpr std::uint64_t kTai64Base = 0x400000000000000aULL;  // 2^62 plus the 10 s TAI offset
  constexpr std::uint32_t kWhitenMask = 0x1000000 - 1;
  const auto sinceEpoch = wallTime.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  const std::uint64_t label = kTai64Base + static_cast<std::uint64_t>(seconds.count());
  const auto nanos = static_cast<std::uint32_t>(std::chrono::nanoseconds(sinceEpoch - seconds).count()) & ~kWhitenMask;
  Tai64n out{};
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(label >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<std::uint8_t>(nanos >> (24 - 8 * i));
  return out;
}

std::optional<MessageInitiation> CreateInitiation(const StaticIdentity& identity, const NoisePeerKeys& peer,
                                                  Handshake& handshake, std::uint32_t localIndex,
                                                  const Tai64n& timestamp) {
  if (!peer.staticStaticValid) return std::nullopt;
  MessageInitiation msg{};
  StoreLe32(msg.type.data(), kMessageInitiation);
  StoreLe32(msg.sender.data(), localIndex);

  Key chainingKey = InitialChainingKey();
  Key hash = HashWithResponder(peer.remoteStatic);
  crypto::X25519KeyPair ephemeral = crypto::GenerateX25519KeyPair();
  msg.ephemeral = ephemeral.publicKey;
  Kdf(chainingKey, msg.ephemeral, &chainingKey);
  MixHash(hash, msg.ephemeral);

  Key key{};
  bool ok = MixDh(chainingKey, ephemeral.privateKey, peer.remoteStatic, &key);
  if (ok) {
    crypto::ChaCha20Poly1305Seal(key, kZeroNonce, hash, identity.publicKey, msg.encryptedStatic.data());
    MixHash(hash, msg.encryptedStatic);
    Kdf(chainingKey, peer.staticStatic, &chainingKey, &key);
    crypto::ChaCha20Poly1305Seal(key, kZeroNonce, hash, timestamp, msg.encryptedTimestamp.data());
    MixHash(hash, msg.encryptedTimestamp);
  }
  crypto::Wipe(key);
  if (!ok) {
    crypto::Wipe(ephemeral.privateKey);
    crypto::Wipe(chainingKey);
    return std::nullopt;
  }

  handshake.Clear();
  handshake.chainingKey = chainingKey;
  handshake.hash = hash;
  handshake.localEphemeral = ephemeral.privateKey;
  handshake.localIndex = localIndex;
  handshake.stage = HandshakeStage::kInitiationCreated;
  crypto::Wipe(chainingKey);
  crypto::Wipe(ephemeral.privateKey);
  return msg;
}

std::optional<InitiationStart> DecryptInitiationStatic(const StaticIdentity& identity, const MessageInitiation& msg) {
  InitiationStart start;
  start.chainingKey = InitialChainingKey();
  start.hash = HashWithResponder(identity.publicKey);
  Kdf(start.chainingKey, msg.ephemeral, &start.chainingKey);
  MixHash(start.hash, msg.ephemeral);
  Key key{};
  if (!MixDh(start.chainingKey, identity.privateKey, msg.ephemeral, &key)) return std::nullopt;
  const bool ok = crypto::ChaCha20Poly1305Open(key, kZeroNonce, start.hash, msg.encryptedStatic,
                                               start.remoteStatic.data());
  crypto::Wipe(key);
  if (!ok) return std::nullopt;
  MixHash(start.hash, msg.encryptedStatic);
  return start;
}

std::optional<ConsumedInitiation> FinishInitiation(const InitiationStart& start, const NoisePeerKeys& peer,
                                                   const MessageInitiation& msg) {
  if (!peer.staticStaticValid) return std::nullopt;
  ConsumedInitiation out;
  out.chainingKey = start.chainingKey;
  out.hash = start.hash;
  Key key{};
  Kdf(out.chainingKey, peer.staticStatic, &out.chainingKey, &key);
  const bool ok = crypto::ChaCha20Poly1305Open(key, kZeroNonce, out.hash, msg.encryptedTimestamp, out.timestamp.data());
  crypto::Wipe(key);
  if (!ok) return std::nullopt;
  MixHash(out.hash, msg.encryptedTimestamp);
  out.remoteEphemeral = msg.ephemeral;
  out.sender = LoadLe32(msg.sender.data());
  return out;
}

bool AcceptInitiation(Handshake& handshake, const ConsumedInitiation& consumed, TimePoint now, Duration floodRate) {
  // Timestamps compare as big-endian numbers, so byte order is numeric order.
  const bool replay = !std::lexicographical_compare(handshake.latestTimestamp.begin(), handshake.latestTimestamp.end(),
                                                    consumed.timestamp.begin(), consumed.timestamp.end());
  const bool flood = handshake.lastInitiationConsumption && now - *handshake.lastInitiationConsumption < floodRate;
  if (replay || flood) return false;
  handshake.Clear();
  handshake.hash = consumed.hash;
  handshake.chainingKey = consumed.chainingKey;
  handshake.remoteEphemeral = consumed.remoteEphemeral;
  handshake.remoteIndex = consumed.sender;
  handshake.latestTimestamp = consumed.timestamp;
  handshake.lastInitiationConsumption = now;
  handshake.stage = HandshakeStage::kInitiationConsumed;
  return true;
}

std::optional<MessageResponse> CreateResponse(Handshake& handshake, const NoisePeerKeys& peer,
                                              std::uint32_t localIndex) {
  if (handshake.stage != HandshakeStage::kInitiationConsumed) return std::nullopt;
  MessageResponse msg{};
  StoreLe32(msg.type.data(), kMessageResponse);
  StoreLe32(msg.sender.data(), localIndex);
  StoreLe32(msg.receiver.data(), handshake.remoteIndex);

  Key chainingKey = handshake.chainingKey;
  Key hash = handshake.hash;
  crypto::X25519KeyPair ephemeral = crypto::GenerateX25519KeyPair();
  Key& ephemeralSecret = ephemeral.privateKey;
  msg.ephemeral = ephemeral.publicKey;
  Kdf(chainingKey, msg.ephemeral, &chainingKey);
  MixHash(hash, msg.ephemeral);
  const bool ok = MixDh(chainingKey, ephemeralSecret, handshake.remoteEphemeral) &&
                  MixDh(chainingKey, ephemeralSecret, peer.remoteStatic);
  crypto::Wipe(ephemeralSecret);
  if (!ok) {
    crypto::Wipe(chainingKey);
    return std::nullopt;
  }
  Key tau{};
  Key key{};
  Kdf(chainingKey, peer.presharedKey, &chainingKey, &tau, &key);
  MixHash(hash, tau);
  crypto::ChaCha20Poly1305Seal(key, kZeroNonce, hash, {}, msg.encryptedNothing.data());
  MixHash(hash, msg.encryptedNothing);
  crypto::Wipe(tau);
  crypto::Wipe(key);

  handshake.chainingKey = chainingKey;
  handshake.hash = hash;
  handshake.localIndex = localIndex;
  handshake.stage = HandshakeStage::kResponseCreated;
  crypto::Wipe(chainingKey);
  return msg;
}

bool ConsumeResponse(const StaticIdentity& identity, const NoisePeerKeys& peer, Handshake& handshake,
                     const MessageResponse& msg) {
  if (handshake.stage != HandshakeStage::kInitiationCreated) return false;
  if (LoadLe32(msg.receiver.data()) != handshake.localIndex) return false;
  Key chainingKey = handshake.chainingKey;
  Key hash = handshake.hash;
  Kdf(chainingKey, msg.ephemeral, &chainingKey);
  MixHash(hash, msg.ephemeral);
  bool ok = MixDh(chainingKey, handshake.localEphemeral, msg.ephemeral) &&
            MixDh(chainingKey, identity.privateKey, msg.ephemeral);
  if (ok) {
    Key tau{};
    Key key{};
    Kdf(chainingKey, peer.presharedKey, &chainingKey, &tau, &key);
    MixHash(hash, tau);
    std::uint8_t nothing[1];
    ok = crypto::ChaCha20Poly1305Open(key, kZeroNonce, hash, msg.encryptedNothing, nothing);
    MixHash(hash, msg.encryptedNothing);
    crypto::Wipe(tau);
    crypto::Wipe(key);
  }
  if (ok) {
    handshake.chainingKey = chainingKey;
    handshake.hash = hash;
    handshake.remoteIndex = LoadLe32(msg.sender.data());
    handshake.stage = HandshakeStage::kResponseConsumed;
  }
  crypto::Wipe(chainingKey);
  return ok;
}

std::optional<SessionKeys> DeriveSession(Handshake& handshake) {
  const bool initiator = handshake.stage == HandshakeStage::kResponseConsumed;
  if (!initiator && handshake.stage != HandshakeStage::kResponseCreated) return std::nullopt;
  Key first{};
  Key second{};
  Kdf(handshake.chainingKey, {}, &first, &second);
  SessionKeys keys;
  keys.isInitiator = initiator;
  keys.send = initiator ? first : second;
  keys.receive = initiator ? second : first;
  keys.localIndex = handshake.localIndex;
  keys.remoteIndex = handshake.remoteIndex;
  crypto::Wipe(first);
  crypto::Wipe(second);
  handshake.Clear();
  return keys;
}

}  // namespace wg
