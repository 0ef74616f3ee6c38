#include <gtest/gtest.h>

#include <vector>

#include "platform/crypto/ChaCha20Poly1305.h"
#include "platform/crypto/XChaCha20Poly1305.h"
#include "support/Hex.h"

namespace {

using testsupport::Bytes;
using testsupport::FromHex;
using testsupport::FromHexArray;
using testsupport::ToHex;

const auto kKey = FromHexArray<32>("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
const auto kAad = FromHex("50515253c0c1c2c3c4c5c6c7");
const auto kSunscreen = Bytes(
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
    "be it.");

// RFC 8439 section 2.8.2.
const std::string kRfcSealed =
    "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e06"
    "0b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d265"
    "86cec64b6116"
    "1ae10b594f09e26a7e902ecbd0600691";
// draft-irtf-cfrg-xchacha-03, appendix A.3.1.
const std::string kXSealed =
    "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54"
    "c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f6"
    "15c68b13b52e"
    "c0875924c1c7987947deafd8780acf49";
const auto kXNonce = FromHexArray<24>("404142434445464748494a4b4c4d4e4f5051525354555657");
const auto kRfcNonce = FromHexArray<12>("070000004041424344454647");

TEST(ChaCha20Poly1305, SealsAndOpensTheRfc8439Vector) {
  std::vector<std::uint8_t> sealed(kSunscreen.size() + crypto::kAeadTagSize);
  crypto::ChaCha20Poly1305Seal(kKey, kRfcNonce, kAad, kSunscreen, sealed.data());
  EXPECT_EQ(ToHex(sealed), kRfcSealed);

  std::vector<std::uint8_t> opened(kSunscreen.size());
  ASSERT_TRUE(crypto::ChaCha20Poly1305Open(kKey, kRfcNonce, kAad, FromHex(kRfcSealed), opened.data()));
  EXPECT_EQ(opened, kSunscreen);
}

TEST(ChaCha20Poly1305, WorksInPlace) {
  std::vector<std::uint8_t> buffer = kSunscreen;
  buffer.resize(kSunscreen.size() + crypto::kAeadTagSize);
  crypto::ChaCha20Poly1305Seal(kKey, kRfcNonce, kAad, std::span(buffer).first(kSunscreen.size()), buffer.data());
  EXPECT_EQ(ToHex(buffer), kRfcSealed);
  ASSERT_TRUE(crypto::ChaCha20Poly1305Open(kKey, kRfcNonce, kAad, buffer, buffer.data()));
  buffer.resize(kSunscreen.size());
  EXPECT_EQ(buffer, kSunscreen);
}

TEST(ChaCha20Poly1305, RejectsAnyAlteration) {
  const std::vector<std::uint8_t> good = FromHex(kRfcSealed);
  std::vector<std::uint8_t> out(good.size());
  struct Case {
    const char* name;
    std::size_t flipAt;  // index into the sealed text, or npos to alter something else
    bool alterAad;
    bool alterNonce;
  };
  const Case cases[] = {{"first ciphertext byte", 0, false, false},
                        {"last ciphertext byte", good.size() - 17, false, false},
                        {"tag byte", good.size() - 1, false, false},
                        {"aad", std::string::npos, true, false},
                        {"nonce", std::string::npos, false, true}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> sealed = good;
    std::vector<std::uint8_t> aad = kAad;
    crypto::ChaChaNonce nonce = kRfcNonce;
    if (c.flipAt != std::string::npos) sealed[c.flipAt] ^= 1;
    if (c.alterAad) aad[3] ^= 0x80;
    if (c.alterNonce) nonce[11] ^= 1;
    EXPECT_FALSE(crypto::ChaCha20Poly1305Open(kKey, nonce, aad, sealed, out.data())) << c.name;
  }
  EXPECT_FALSE(crypto::ChaCha20Poly1305Open(kKey, kRfcNonce, kAad, std::span(good).first(15), out.data()))
      << "shorter than a tag";
}

TEST(ChaCha20Poly1305, EmptyPlaintextIsJustATag) {
  const crypto::AeadKey key{};
  std::uint8_t tag[crypto::kAeadTagSize];
  crypto::ChaCha20Poly1305Seal(key, crypto::CounterNonce(0), {}, {}, tag);
  std::uint8_t none[1];
  EXPECT_TRUE(crypto::ChaCha20Poly1305Open(key, crypto::CounterNonce(0), {}, tag, none));
  EXPECT_FALSE(crypto::ChaCha20Poly1305Open(key, crypto::CounterNonce(1), {}, tag, none));
}

TEST(ChaCha20Poly1305, AKeyBoundOnceServesMessageAfterMessage) {
  crypto::ChaCha20Poly1305Key sealer(kKey, crypto::ChaCha20Poly1305Key::Direction::kSeal);
  crypto::ChaCha20Poly1305Key opener(kKey, crypto::ChaCha20Poly1305Key::Direction::kOpen);
  std::vector<std::uint8_t> sealed(kSunscreen.size() + crypto::kAeadTagSize);
  std::vector<std::uint8_t> expected(sealed.size());
  std::vector<std::uint8_t> opened(kSunscreen.size());
  for (std::uint64_t counter : {0ULL, 1ULL, 0xffffffffULL, 7ULL}) {
    const auto nonce = crypto::CounterNonce(counter);
    sealer.Seal(nonce, {}, kSunscreen, sealed.data());
    crypto::ChaCha20Poly1305Seal(kKey, nonce, {}, kSunscreen, expected.data());
    EXPECT_EQ(sealed, expected) << "counter " << counter;
    ASSERT_TRUE(opener.Open(nonce, {}, sealed, opened.data())) << "counter " << counter;
    EXPECT_EQ(opened, kSunscreen);
    sealed[3] ^= 1;
    EXPECT_FALSE(opener.Open(nonce, {}, sealed, opened.data())) << "altered, counter " << counter;
  }
  sealer.Seal(kRfcNonce, kAad, kSunscreen, sealed.data());
  EXPECT_EQ(ToHex(sealed), kRfcSealed) << "a refused message leaves the next one unharmed";
  ASSERT_TRUE(opener.Open(kRfcNonce, kAad, sealed, opened.data()));
  EXPECT_EQ(opened, kSunscreen);
}

TEST(ChaCha20Poly1305, CounterNonceIsLittleEndianAfterFourZeroBytes) {
  EXPECT_EQ(ToHex(crypto::CounterNonce(0x0102030405060708ULL)), "000000000807060504030201");
}

TEST(XChaCha20Poly1305, SealsAndOpensTheDraftVector) {
  std::vector<std::uint8_t> sealed(kSunscreen.size() + crypto::kAeadTagSize);
  crypto::XChaCha20Poly1305Seal(kKey, kXNonce, kAad, kSunscreen, sealed.data());
  EXPECT_EQ(ToHex(sealed), kXSealed);

  std::vector<std::uint8_t> opened(kSunscreen.size());
  ASSERT_TRUE(crypto::XChaCha20Poly1305Open(kKey, kXNonce, kAad, FromHex(kXSealed), opened.data()));
  EXPECT_EQ(opened, kSunscreen);

  std::vector<std::uint8_t> bad = FromHex(kXSealed);
  bad[5] ^= 4;
  EXPECT_FALSE(crypto::XChaCha20Poly1305Open(kKey, kXNonce, kAad, bad, opened.data()));
}

}  // namespace
