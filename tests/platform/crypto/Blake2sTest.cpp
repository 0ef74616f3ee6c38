#include <gtest/gtest.h>

#include "platform/crypto/Blake2s.h"
#include "platform/crypto/ConstantTime.h"
#include "support/Hex.h"

namespace {

using testsupport::Bytes;
using testsupport::FromHex;
using testsupport::ToHex;

std::vector<std::uint8_t> Sequence(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
  return out;
}

TEST(Blake2s, HashesTheRfc7693Example) {
  EXPECT_EQ(ToHex(crypto::Blake2s({Bytes("abc")})),
            "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
}

TEST(Blake2s, HashesTheConcatenationOfItsParts) {
  // The initial chaining key and hash of WireGuard's handshake, built from its two labels.
  const auto chainingKey = crypto::Blake2s({Bytes("Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s")});
  EXPECT_EQ(ToHex(chainingKey), "60e26daef327efc02ec335e2a025d2d016eb4206f87277f52d38d1988b78cd36");
  EXPECT_EQ(ToHex(crypto::Blake2s({chainingKey, Bytes("WireGuard v1 zx2c4 Jason@zx2c4.com")})),
            "2211b361081ac566691243db458ad5322d9c6c662293e8b70ee19c65ba079ef3");
  EXPECT_EQ(crypto::Blake2s({Bytes("ab"), Bytes(""), Bytes("c")}), crypto::Blake2s({Bytes("abc")}));
}

TEST(Blake2s, KeyedHashMatchesKnownAnswers) {
  // Known answers: the BLAKE2 reference test (key 00..1f, empty input) and values from Python's
  // hashlib, an independent implementation, for the 16-byte output WireGuard's MACs use.
  struct Case {
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> data;
    std::size_t outSize;
    const char* expected;
  };
  const Case cases[] = {
      {Sequence(32), {}, 32, "48a8997da407876b3d79c0d92325ad3b89cbb754d86ab71aee047ad345fd2c49"},
      {Sequence(32), Bytes("abc"), 16, "61ba5f165c194692e09d12520cc4c74a"},
      {Sequence(16), Sequence(256), 16, "805afb4e310e5a99118d41c16c0320da"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out(c.outSize);
    crypto::KeyedBlake2s(c.key, {c.data}, out);
    EXPECT_EQ(ToHex(out), c.expected);
  }
}

TEST(Blake2s, HmacMatchesKnownAnswers) {
  // Values from Python's hmac over hashlib.blake2s; the 100-byte key is longer than a block and
  // is hashed first.
  EXPECT_EQ(ToHex(crypto::HmacBlake2s(Sequence(32), {Bytes("abc")})),
            "82623be5bc0a391b24dce53e67d028eff92d586de0485ac37822e597d049c74f");
  EXPECT_EQ(ToHex(crypto::HmacBlake2s(Sequence(100), {Bytes("The quick brown fox "), Bytes("jumps over the lazy dog")})),
            "62bc55ee982e83e9f80ff756c037bac835c4201c91817685b52396da1482a6e4");
}

TEST(ConstantTime, EqualComparesLengthAndContent) {
  const auto a = FromHex("00112233");
  auto b = a;
  EXPECT_TRUE(crypto::ConstantTimeEqual(a, b));
  b[3] ^= 1;
  EXPECT_FALSE(crypto::ConstantTimeEqual(a, b));
  EXPECT_FALSE(crypto::ConstantTimeEqual(a, std::span(a).first(3)));
}

TEST(ConstantTime, IsAllZeroSeesAnyNonZeroByte) {
  EXPECT_TRUE(crypto::IsAllZero(FromHex("00000000")));
  EXPECT_TRUE(crypto::IsAllZero({}));
  EXPECT_FALSE(crypto::IsAllZero(FromHex("00000080")));
  EXPECT_FALSE(crypto::IsAllZero(FromHex("01000000")));
}

}  // namespace
