#include "platform/crypto/MlKem.h"

#include <fmt/format.h>

#include "platform/crypto/Random.h"
#include "platform/crypto/mlkem/Kem.h"

namespace crypto::mlkem1024 {

static_assert(kEncapsulationKeySize == mlkem::kEncapsulationKeySize);
static_assert(kDecapsulationKeySize == mlkem::kDecapsulationKeySize);
static_assert(kCiphertextSize == mlkem::kCiphertextSize);
static_assert(kSharedSecretSize == mlkem::kSharedSecretSize);

namespace {

base::Error WrongLength(std::string_view what, std::size_t got, std::size_t want) {
  return base::Error(fmt::format("invalid ML-KEM-1024 {}: {} bytes, want {}", what, got, want));
}

}  // namespace

KeyPair GenerateKeyPair() {
  SecretBytes<kSeedSize> d, z;
  SecureRandom(d.Span());
  SecureRandom(z.Span());
  return KeyPairFromSeeds(d.Span(), z.Span());
}

KeyPair KeyPairFromSeeds(Seed d, Seed z) {
  KeyPair pair{};
  mlkem::KeyGenInternal(d, z, pair.encapsulationKey, pair.decapsulationKey.Span());
  return pair;
}

base::Result<EncapsulationKey> ParseEncapsulationKey(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kEncapsulationKeySize) {
    return base::Fail(WrongLength("encapsulation key", bytes.size(), kEncapsulationKeySize));
  }
  EncapsulationKey key{};
  std::ranges::copy(bytes, key.begin());
  if (!mlkem::EncapsulationKeyIsValid(key)) {
    return base::Fail("invalid ML-KEM-1024 encapsulation key: coefficient not below the modulus");
  }
  return key;
}

base::Result<Encapsulation> Encapsulate(std::span<const std::uint8_t> encapsulationKey) {
  SecretBytes<kSeedSize> m;
  SecureRandom(m.Span());
  return EncapsulateWithMessage(encapsulationKey, m.Span());
}

base::Result<Encapsulation> EncapsulateWithMessage(std::span<const std::uint8_t> encapsulationKey, Seed m) {
  const auto key = ParseEncapsulationKey(encapsulationKey);
  if (!key) return base::Fail(key.error());
  Encapsulation result{};
  mlkem::EncapsInternal(*key, m, result.sharedSecret.Span(), result.ciphertext);
  return result;
}

base::Result<SharedSecret> Decapsulate(std::span<const std::uint8_t> decapsulationKey,
                                       std::span<const std::uint8_t> ciphertext) {
  if (decapsulationKey.size() != kDecapsulationKeySize) {
    return base::Fail(WrongLength("decapsulation key", decapsulationKey.size(), kDecapsulationKeySize));
  }
  if (ciphertext.size() != kCiphertextSize) {
    return base::Fail(WrongLength("ciphertext", ciphertext.size(), kCiphertextSize));
  }
  const auto dk = decapsulationKey.first<kDecapsulationKeySize>();
  if (!mlkem::DecapsulationKeyIsValid(dk)) {
    return base::Fail("invalid ML-KEM-1024 decapsulation key: stored hash does not match its encapsulation key");
  }
  SharedSecret secret;
  mlkem::DecapsInternal(dk, ciphertext.first<kCiphertextSize>(), secret.Span());
  return secret;
}

}  // namespace crypto::mlkem1024
