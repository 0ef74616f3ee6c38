// Our ML-KEM-1024 against @noble/post-quantum (tools/server-sim/kem-vectors.js), every byte of
// every key, ciphertext and shared secret, in both directions; and our preshared-key derivation
// with the configured salt and info against the key service's own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "config/Config.h"
#include "platform/crypto/Hex.h"
#include "platform/crypto/Hkdf.h"
#include "platform/crypto/MlKem.h"
#include "platform/crypto/ServerSimScript.h"

namespace {

namespace mlkem1024 = crypto::mlkem1024;
using nlohmann::json;
using testsupport::FromHex;
using testsupport::ToHex;

constexpr std::size_t kCases = 200;

using Seed = std::array<std::uint8_t, 32>;

std::vector<std::uint8_t> Ascii(std::string_view text) { return {text.begin(), text.end()}; }

struct Case {
  Seed d, z, m, ourM;
};

std::vector<Case> SeededCases() {
  std::mt19937_64 rng(20240813);
  auto seed = [&] {
    Seed s{};
    for (auto& b : s) b = static_cast<std::uint8_t>(rng());
    return s;
  };
  std::vector<Case> cases(kCases);
  for (auto& c : cases) c = {seed(), seed(), seed(), seed()};
  return cases;
}

std::vector<json> AskNoble(const std::vector<json>& requests) {
  std::vector<std::string> lines;
  for (const auto& r : requests) lines.push_back(r.dump());
  std::vector<json> replies;
  for (const auto& line : testsupport::RunServerSimScript("kem-vectors.js", lines)) {
    replies.push_back(json::parse(line));
  }
  EXPECT_EQ(replies.size(), requests.size());
  return replies;
}

std::string Field(const json& reply, const char* name) {
  if (!reply.contains(name)) {
    ADD_FAILURE() << "noble reply lacks " << name << ": " << reply.dump().substr(0, 200);
    return {};
  }
  return reply.at(name).get<std::string>();
}

TEST(MlKem1024Differential, AgreesWithNobleBothWays) {
  const auto cases = SeededCases();

  // Round 1: noble makes key pairs from our seeds and encapsulates with our messages.
  std::vector<json> round1;
  for (const auto& c : cases) {
    round1.push_back({{"op", "keygen-encapsulate"}, {"d", ToHex(c.d)}, {"z", ToHex(c.z)}, {"m", ToHex(c.m)}});
  }
  const auto nobleResults = AskNoble(round1);
  ASSERT_EQ(nobleResults.size(), kCases);

  // Round 2 asks noble to decapsulate what we encapsulated, and a tampered copy of it, and the key
  // service to derive its preshared key from our shared secret.
  std::vector<json> round2;
  std::vector<std::string> ourSecrets, ourRejections, ourPresharedKeys;
  for (std::size_t i = 0; i < kCases; ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    const auto& c = cases[i];
    const auto& noble = nobleResults[i];
    const std::string nobleDk = Field(noble, "dk");

    // Key generation from the same seeds, byte for byte.
    const auto ours = mlkem1024::KeyPairFromSeeds(c.d, c.z);
    ASSERT_EQ(ToHex(ours.encapsulationKey), Field(noble, "ek"));
    ASSERT_EQ(ToHex(ours.decapsulationKey.Span()), nobleDk);

    // Encapsulation with the same message, byte for byte.
    const auto encapsulated = mlkem1024::EncapsulateWithMessage(ours.encapsulationKey, c.m);
    ASSERT_TRUE(encapsulated.has_value());
    EXPECT_EQ(ToHex(encapsulated->ciphertext), Field(noble, "ct"));
    EXPECT_EQ(ToHex(encapsulated->sharedSecret.Span()), Field(noble, "ss"));

    // noble's encapsulation, our decapsulation.
    const auto decapsulated = mlkem1024::Decapsulate(ours.decapsulationKey, FromHex(Field(noble, "ct")));
    ASSERT_TRUE(decapsulated.has_value());
    EXPECT_EQ(ToHex(decapsulated->Span()), Field(noble, "ss"));

    // Our encapsulation with another message, for noble to decapsulate; and a copy with one bit
    // flipped, whose implicit-rejection secret both sides must agree on.
    const auto sent = mlkem1024::EncapsulateWithMessage(ours.encapsulationKey, c.ourM);
    ASSERT_TRUE(sent.has_value());
    mlkem1024::Ciphertext tampered = sent->ciphertext;
    tampered[(i * 37) % tampered.size()] ^= static_cast<std::uint8_t>(1u << (i % 8));
    const auto rejected = mlkem1024::Decapsulate(ours.decapsulationKey, tampered);
    ASSERT_TRUE(rejected.has_value());
    const auto presharedKey = crypto::HKDF(sent->sharedSecret, Ascii(config::KEMSalt), Ascii(config::KEMInfo), 32);
    ASSERT_TRUE(presharedKey.has_value());
    ourSecrets.push_back(ToHex(sent->sharedSecret.Span()));
    ourRejections.push_back(ToHex(rejected->Span()));
    ourPresharedKeys.push_back(ToHex(*presharedKey));
    round2.push_back({{"op", "decapsulate"}, {"dk", nobleDk}, {"ct", ToHex(sent->ciphertext)}});
    round2.push_back({{"op", "decapsulate"}, {"dk", nobleDk}, {"ct", ToHex(tampered)}});
    round2.push_back({{"op", "derive-psk"},
                      {"ss", ourSecrets.back()},
                      {"salt", std::string(config::KEMSalt)},
                      {"info", std::string(config::KEMInfo)}});
  }

  const auto nobleRound2 = AskNoble(round2);
  ASSERT_EQ(nobleRound2.size(), 3 * kCases);
  for (std::size_t i = 0; i < kCases; ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    EXPECT_EQ(Field(nobleRound2[3 * i], "ss"), ourSecrets[i]);
    EXPECT_EQ(Field(nobleRound2[3 * i + 1], "ss"), ourRejections[i]);
    EXPECT_NE(ourRejections[i], ourSecrets[i]);
    EXPECT_EQ(Field(nobleRound2[3 * i + 2], "psk"), ourPresharedKeys[i]);
  }
}

}  // namespace
