#include "platform/crypto/MlKem.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <vector>

#include "platform/crypto/Hex.h"

namespace {

namespace mlkem1024 = crypto::mlkem1024;
using testsupport::ToHex;

std::array<std::uint8_t, 32> Filled(std::uint8_t value) {
  std::array<std::uint8_t, 32> out{};
  out.fill(value);
  return out;
}

// Writes the 12-bit coefficient at index (0 .. 1023, polynomial by polynomial) of an encoded key.
void SetCoefficient(std::span<std::uint8_t> key, std::size_t index, std::uint16_t value) {
  std::uint8_t* pair = key.data() + 3 * (index / 2);
  if (index % 2 == 0) {
    pair[0] = static_cast<std::uint8_t>(value);
    pair[1] = static_cast<std::uint8_t>((pair[1] & 0xf0) | (value >> 8));
  } else {
    pair[1] = static_cast<std::uint8_t>((pair[1] & 0x0f) | ((value & 0x0f) << 4));
    pair[2] = static_cast<std::uint8_t>(value >> 4);
  }
}

// SHAKE256(z || c) with 32 bytes of output, computed here straight from OpenSSL.
std::string RejectionSecretHex(std::span<const std::uint8_t> z, std::span<const std::uint8_t> ciphertext) {
  std::vector<std::uint8_t> input(z.begin(), z.end());
  input.insert(input.end(), ciphertext.begin(), ciphertext.end());
  std::array<std::uint8_t, 32> out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EXPECT_EQ(EVP_DigestInit_ex(ctx, EVP_shake256(), nullptr), 1);
  EXPECT_EQ(EVP_DigestUpdate(ctx, input.data(), input.size()), 1);
  EXPECT_EQ(EVP_DigestFinalXOF(ctx, out.data(), out.size()), 1);
  EVP_MD_CTX_free(ctx);
  return ToHex(out);
}

TEST(MlKem1024, FreshKeysRoundTrip) {
  const auto alice = mlkem1024::GenerateKeyPair();
  const auto bob = mlkem1024::GenerateKeyPair();
  EXPECT_NE(alice.encapsulationKey, bob.encapsulationKey);

  const auto sent = mlkem1024::Encapsulate(alice.encapsulationKey);
  ASSERT_TRUE(sent.has_value()) << sent.error().Message();
  const auto received = mlkem1024::Decapsulate(alice.decapsulationKey, sent->ciphertext);
  ASSERT_TRUE(received.has_value()) << received.error().Message();
  EXPECT_EQ(ToHex(received->Span()), ToHex(sent->sharedSecret.Span()));

  const auto again = mlkem1024::Encapsulate(alice.encapsulationKey);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->ciphertext, sent->ciphertext);  // fresh randomness each time
  EXPECT_NE(ToHex(again->sharedSecret.Span()), ToHex(sent->sharedSecret.Span()));
}

TEST(MlKem1024, DeterministicEntriesDependOnlyOnTheirSeeds) {
  const auto d = Filled(1), z = Filled(2), m = Filled(3), otherM = Filled(4);
  const auto pair = mlkem1024::KeyPairFromSeeds(d, z);
  EXPECT_EQ(pair.encapsulationKey, mlkem1024::KeyPairFromSeeds(d, z).encapsulationKey);
  EXPECT_NE(pair.encapsulationKey, mlkem1024::KeyPairFromSeeds(z, d).encapsulationKey);
  // z only enters the decapsulation key, as its last 32 bytes.
  const auto otherZ = mlkem1024::KeyPairFromSeeds(d, Filled(9));
  EXPECT_EQ(pair.encapsulationKey, otherZ.encapsulationKey);
  EXPECT_EQ(ToHex(std::span(pair.decapsulationKey.Span()).last<32>()), ToHex(z));

  const auto first = mlkem1024::EncapsulateWithMessage(pair.encapsulationKey, m);
  const auto second = mlkem1024::EncapsulateWithMessage(pair.encapsulationKey, m);
  const auto other = mlkem1024::EncapsulateWithMessage(pair.encapsulationKey, otherM);
  ASSERT_TRUE(first && second && other);
  EXPECT_EQ(first->ciphertext, second->ciphertext);
  EXPECT_EQ(ToHex(first->sharedSecret.Span()), ToHex(second->sharedSecret.Span()));
  EXPECT_NE(first->ciphertext, other->ciphertext);
}

TEST(MlKem1024, EncapsulationKeyCheckRejectsWrongLength) {
  const auto pair = mlkem1024::KeyPairFromSeeds(Filled(5), Filled(6));
  std::vector<std::uint8_t> key(pair.encapsulationKey.begin(), pair.encapsulationKey.end());
  for (const std::size_t length : {0u, 1u, 1567u, 1569u, 3168u}) {
    key.resize(length, 0);
    const auto parsed = mlkem1024::ParseEncapsulationKey(key);
    ASSERT_FALSE(parsed.has_value()) << length;
    EXPECT_EQ(parsed.error().Message(),
              "invalid ML-KEM-1024 encapsulation key: " + std::to_string(length) + " bytes, want 1568");
    EXPECT_FALSE(mlkem1024::Encapsulate(key).has_value()) << length;
  }
}

TEST(MlKem1024, EncapsulationKeyCheckRejectsCoefficientsOutOfModulus) {
  const auto pair = mlkem1024::KeyPairFromSeeds(Filled(7), Filled(8));
  struct Case {
    std::size_t index;
    std::uint16_t value;
    bool valid;
  };
  const Case cases[] = {
      {0, 3328, true},  {0, 3329, false},    {1, 3329, false},   {255, 4095, false},
      {256, 3330, false}, {1023, 3329, false}, {1023, 3328, true}, {700, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "coefficient " << c.index << " = " << c.value);
    mlkem1024::EncapsulationKey key = pair.encapsulationKey;
    SetCoefficient(key, c.index, c.value);
    const auto parsed = mlkem1024::ParseEncapsulationKey(key);
    EXPECT_EQ(parsed.has_value(), c.valid);
    EXPECT_EQ(mlkem1024::Encapsulate(key).has_value(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(parsed.error().Message(), "invalid ML-KEM-1024 encapsulation key: coefficient not below the modulus");
    }
  }
  // The seed rho after the coefficients may hold any bytes.
  mlkem1024::EncapsulationKey key = pair.encapsulationKey;
  std::fill(key.end() - 32, key.end(), 0xff);
  EXPECT_TRUE(mlkem1024::ParseEncapsulationKey(key).has_value());
}

TEST(MlKem1024, DecapsulateRejectsMalformedInputs) {
  const auto pair = mlkem1024::KeyPairFromSeeds(Filled(9), Filled(10));
  const auto sent = mlkem1024::EncapsulateWithMessage(pair.encapsulationKey, Filled(11));
  ASSERT_TRUE(sent.has_value());
  const std::vector<std::uint8_t> dk(pair.decapsulationKey.begin(), pair.decapsulationKey.end());
  const std::vector<std::uint8_t> ct(sent->ciphertext.begin(), sent->ciphertext.end());

  struct Case {
    const char* name;
    std::vector<std::uint8_t> dk, ct;
    const char* error;
  };
  auto shortened = [](std::vector<std::uint8_t> v) { v.pop_back(); return v; };
  auto lengthened = [](std::vector<std::uint8_t> v) { v.push_back(0); return v; };
  auto tamperedEk = dk;
  tamperedEk[1536 + 10] ^= 1;  // inside the copy of ek, so H(ek) no longer matches
  auto tamperedHash = dk;
  tamperedHash[3168 - 64] ^= 0x80;
  const Case cases[] = {
      {"short key", shortened(dk), ct, "invalid ML-KEM-1024 decapsulation key: 3167 bytes, want 3168"},
      {"long key", lengthened(dk), ct, "invalid ML-KEM-1024 decapsulation key: 3169 bytes, want 3168"},
      {"short ciphertext", dk, shortened(ct), "invalid ML-KEM-1024 ciphertext: 1567 bytes, want 1568"},
      {"long ciphertext", dk, lengthened(ct), "invalid ML-KEM-1024 ciphertext: 1569 bytes, want 1568"},
      {"ek altered", tamperedEk, ct,
       "invalid ML-KEM-1024 decapsulation key: stored hash does not match its encapsulation key"},
      {"hash altered", tamperedHash, ct,
       "invalid ML-KEM-1024 decapsulation key: stored hash does not match its encapsulation key"},
  };
  for (const auto& c : cases) {
    const auto result = mlkem1024::Decapsulate(c.dk, c.ct);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().Message(), c.error) << c.name;
  }
}

TEST(MlKem1024, TamperedCiphertextYieldsImplicitRejectionSecret) {
  const auto pair = mlkem1024::KeyPairFromSeeds(Filled(12), Filled(13));
  const auto sent = mlkem1024::EncapsulateWithMessage(pair.encapsulationKey, Filled(14));
  ASSERT_TRUE(sent.has_value());
  const auto z = std::span(pair.decapsulationKey.Span()).last<32>();
  // First byte, inside u, the first byte of v, the last byte.
  for (const std::size_t position : {0u, 700u, 1408u, 1567u}) {
    mlkem1024::Ciphertext tampered = sent->ciphertext;
    tampered[position] ^= 0x01;
    const auto secret = mlkem1024::Decapsulate(pair.decapsulationKey, tampered);
    ASSERT_TRUE(secret.has_value()) << position;
    EXPECT_NE(ToHex(secret->Span()), ToHex(sent->sharedSecret.Span())) << position;
    EXPECT_EQ(ToHex(secret->Span()), RejectionSecretHex(z, tampered)) << position;
  }
}

}  // namespace
