#include <gtest/gtest.h>

#include "platform/crypto/X25519.h"
#include "platform/wg/Noise.h"

namespace wg {
namespace {

using namespace std::chrono_literals;

StaticIdentity MakeIdentity() {
  const auto pair = crypto::GenerateX25519KeyPair();
  return StaticIdentity{pair.privateKey, pair.publicKey};
}

NoisePeerKeys KeysFor(const StaticIdentity& self, const Key& remote, const Key& psk) {
  NoisePeerKeys keys;
  keys.remoteStatic = remote;
  keys.presharedKey = psk;
  keys.Precompute(self);
  return keys;
}

const auto kWall = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
const TimePoint kNow{};

// Two parties with a shared preshared key, and helpers that run the handshake between them.
struct Pair {
  StaticIdentity initiator = MakeIdentity();
  StaticIdentity responder = MakeIdentity();
  Key psk{1, 2, 3};
  NoisePeerKeys initiatorView = KeysFor(initiator, responder.publicKey, psk);  // the initiator's peer
  NoisePeerKeys responderView = KeysFor(responder, initiator.publicKey, psk);
  Handshake initiatorState;
  Handshake responderState;

  MessageInitiation Initiate(std::chrono::system_clock::time_point wall = kWall) {
    auto msg = CreateInitiation(initiator, initiatorView, initiatorState, 1111, Tai64nOf(wall));
    EXPECT_TRUE(msg.has_value());
    return *msg;
  }

  bool Accept(const MessageInitiation& msg, TimePoint now = kNow) {
    auto start = DecryptInitiationStatic(responder, msg);
    if (!start) return false;
    EXPECT_EQ(start->remoteStatic, initiator.publicKey);
    auto consumed = FinishInitiation(*start, responderView, msg);
    return consumed && AcceptInitiation(responderState, *consumed, now, Timing{}.handshakeInitiationRate);
  }
};

TEST(Noise, InitiatorAndResponderDeriveMatchingSessionKeys) {
  Pair p;
  const MessageInitiation init = p.Initiate();
  EXPECT_EQ(LoadLe32(init.type.data()), kMessageInitiation);
  EXPECT_EQ(LoadLe32(init.sender.data()), 1111u);
  ASSERT_TRUE(p.Accept(init));
  EXPECT_EQ(p.responderState.remoteIndex, 1111u);

  const auto response = CreateResponse(p.responderState, p.responderView, 2222);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(LoadLe32(response->receiver.data()), 1111u);
  ASSERT_TRUE(ConsumeResponse(p.initiator, p.initiatorView, p.initiatorState, *response));

  const auto mine = DeriveSession(p.initiatorState);
  const auto theirs = DeriveSession(p.responderState);
  ASSERT_TRUE(mine && theirs);
  EXPECT_TRUE(mine->isInitiator);
  EXPECT_FALSE(theirs->isInitiator);
  EXPECT_EQ(mine->send, theirs->receive);
  EXPECT_EQ(mine->receive, theirs->send);
  EXPECT_NE(mine->send, mine->receive);
  EXPECT_EQ(mine->localIndex, 1111u);
  EXPECT_EQ(mine->remoteIndex, 2222u);
  EXPECT_EQ(theirs->localIndex, 2222u);
  EXPECT_EQ(theirs->remoteIndex, 1111u);
  // Deriving clears the handshake and wipes its secrets.
  EXPECT_EQ(p.initiatorState.stage, HandshakeStage::kZeroed);
  EXPECT_EQ(p.initiatorState.chainingKey, Key{});
  EXPECT_FALSE(DeriveSession(p.initiatorState).has_value());
}

TEST(Noise, MismatchedPresharedKeyFailsAtTheResponse) {
  Pair p;
  p.responderView.presharedKey[0] ^= 1;
  ASSERT_TRUE(p.Accept(p.Initiate())) << "the preshared key only enters with the response";
  const auto response = CreateResponse(p.responderState, p.responderView, 2222);
  ASSERT_TRUE(response.has_value());
  EXPECT_FALSE(ConsumeResponse(p.initiator, p.initiatorView, p.initiatorState, *response));
  EXPECT_EQ(p.initiatorState.stage, HandshakeStage::kInitiationCreated) << "state kept after a bad response";
}

TEST(Noise, InitiationForAnotherResponderDoesNotDecrypt) {
  Pair p;
  const StaticIdentity stranger = MakeIdentity();
  EXPECT_FALSE(DecryptInitiationStatic(stranger, p.Initiate()).has_value());
}

TEST(Noise, InitiatorUnknownToTheResponderKeyFailsTheTimestamp) {
  Pair p;
  const MessageInitiation init = p.Initiate();
  auto start = DecryptInitiationStatic(p.responder, init);
  ASSERT_TRUE(start.has_value());
  // The responder's record of this static key was made with another private key.
  const StaticIdentity other = MakeIdentity();
  const NoisePeerKeys wrong = KeysFor(other, p.initiator.publicKey, p.psk);
  EXPECT_FALSE(FinishInitiation(*start, wrong, init).has_value());
}

TEST(Noise, AnyAlteredByteIsRejected) {
  Pair p;
  const MessageInitiation init = p.Initiate();
  // Every byte the handshake authenticates: ephemeral, encrypted static and timestamp.
  for (std::size_t offset = 8; offset < 8 + 32 + 48 + 28; offset += 7) {
    MessageInitiation bad = init;
    reinterpret_cast<std::uint8_t*>(&bad)[offset] ^= 0x20;
    Handshake fresh;
    auto start = DecryptInitiationStatic(p.responder, bad);
    auto consumed = start ? FinishInitiation(*start, p.responderView, bad) : std::nullopt;
    EXPECT_FALSE(consumed.has_value()) << "offset " << offset;
  }

  ASSERT_TRUE(p.Accept(init));
  const auto response = CreateResponse(p.responderState, p.responderView, 2222);
  for (std::size_t offset = 12; offset < 12 + 32 + 16; offset += 5) {
    MessageResponse bad = *response;
    reinterpret_cast<std::uint8_t*>(&bad)[offset] ^= 0x01;
    EXPECT_FALSE(ConsumeResponse(p.initiator, p.initiatorView, p.initiatorState, bad)) << "offset " << offset;
  }
  EXPECT_TRUE(ConsumeResponse(p.initiator, p.initiatorView, p.initiatorState, *response));
}

TEST(Noise, ReplayedOrTooFrequentInitiationsAreRefused) {
  Pair p;
  const MessageInitiation first = p.Initiate(kWall);
  ASSERT_TRUE(p.Accept(first, kNow));
  EXPECT_FALSE(p.Accept(first, kNow + 10s)) << "same timestamp: a replay";

  // The device's flood window: 50 initiations a second per peer.
  const MessageInitiation soon = p.Initiate(kWall + 1s);
  EXPECT_FALSE(p.Accept(soon, kNow + 19ms)) << "within the flood interval of the last one taken";
  EXPECT_TRUE(p.Accept(soon, kNow + 20ms)) << "20 ms after the last one taken";

  const MessageInitiation older = p.Initiate(kWall - 5s);
  EXPECT_FALSE(p.Accept(older, kNow + 20s)) << "older timestamp";
}

TEST(Noise, ResponseNeedsAnAcceptedInitiationAndOnlyOnce) {
  Pair p;
  EXPECT_FALSE(CreateResponse(p.responderState, p.responderView, 1).has_value());
  ASSERT_TRUE(p.Accept(p.Initiate()));
  const auto response = CreateResponse(p.responderState, p.responderView, 2222);
  ASSERT_TRUE(response.has_value());
  ASSERT_TRUE(ConsumeResponse(p.initiator, p.initiatorView, p.initiatorState, *response));
  EXPECT_FALSE(ConsumeResponse(p.initiator, p.initiatorView, p.initiatorState, *response)) << "consumed already";
}

TEST(Noise, LowOrderPeerKeyIsUnusable) {
  Pair p;
  // The all-zero point gives an all-zero shared secret with every private key.
  const NoisePeerKeys zero = KeysFor(p.initiator, Key{}, p.psk);
  EXPECT_FALSE(zero.staticStaticValid);
  EXPECT_EQ(zero.staticStatic, Key{});
  Handshake state;
  EXPECT_FALSE(CreateInitiation(p.initiator, zero, state, 1, Tai64nOf(kWall)).has_value());
  EXPECT_EQ(state.stage, HandshakeStage::kZeroed);
}

TEST(Noise, Tai64nIsBigEndianAndOrdersByTime) {
  const Tai64n t = Tai64nOf(std::chrono::system_clock::time_point(std::chrono::seconds(1)));
  const Tai64n expected = {0x40, 0, 0, 0, 0, 0, 0, 0x0b, 0, 0, 0, 0};
  EXPECT_EQ(t, expected);
  const Tai64n a = Tai64nOf(kWall + 100ms);
  const Tai64n b = Tai64nOf(kWall + 200ms);
  EXPECT_TRUE(std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end()));
  // Sub-second precision is coarsened to about 17 ms.
  EXPECT_EQ(Tai64nOf(kWall + 1ms), Tai64nOf(kWall + 2ms));
}

}  // namespace
}  // namespace wg
