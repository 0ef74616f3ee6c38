#include "platform/crypto/X25519.h"

#include <gtest/gtest.h>

namespace {

crypto::Key32 FromHex(std::string_view hex) {
  crypto::Key32 out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return out;
}

}  // namespace

TEST(X25519, Rfc7748DiffieHellmanVector) {
  // RFC 7748 section 6.1.
  const auto alicePriv = FromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const auto bobPub = FromHex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const auto bobPriv = FromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(crypto::X25519PublicKey(alicePriv),
            FromHex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  const auto shared = crypto::X25519(alicePriv, bobPub);
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(*shared, FromHex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"));
  EXPECT_EQ(*shared, *crypto::X25519(bobPriv, crypto::X25519PublicKey(alicePriv)));
}

TEST(X25519, GeneratedKeysAreClampedAndDistinct) {
  const auto a = crypto::GenerateX25519KeyPair();
  const auto b = crypto::GenerateX25519KeyPair();
  EXPECT_NE(a.privateKey, b.privateKey);
  for (const auto& k : {a.privateKey, b.privateKey}) {
    EXPECT_EQ(k[0] & 7, 0);
    EXPECT_EQ(k[31] & 0x80, 0);
    EXPECT_EQ(k[31] & 0x40, 0x40);
  }
  EXPECT_EQ(*crypto::X25519(a.privateKey, b.publicKey), *crypto::X25519(b.privateKey, a.publicKey));
}

TEST(X25519, LowOrderPeerKeyIsRejected) {
  const auto a = crypto::GenerateX25519KeyPair();
  EXPECT_FALSE(crypto::X25519(a.privateKey, crypto::Key32{}).has_value());  // the zero point
}
