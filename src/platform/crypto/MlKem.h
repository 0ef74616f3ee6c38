#pragma once
// ML-KEM-1024 key encapsulation (FIPS 203).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/base/Error.h"
#include "platform/crypto/SecretBytes.h"

namespace crypto::mlkem1024 {

inline constexpr std::size_t kEncapsulationKeySize = 1568;
inline constexpr std::size_t kDecapsulationKeySize = 3168;
inline constexpr std::size_t kCiphertextSize = 1568;
inline constexpr std::size_t kSharedSecretSize = 32;
inline constexpr std::size_t kSeedSize = 32;

using EncapsulationKey = std::array<std::uint8_t, kEncapsulationKeySize>;
using DecapsulationKey = SecretBytes<kDecapsulationKeySize>;
using Ciphertext = std::array<std::uint8_t, kCiphertextSize>;
using SharedSecret = SecretBytes<kSharedSecretSize>;
using Seed = std::span<const std::uint8_t, kSeedSize>;

struct KeyPair {
  EncapsulationKey encapsulationKey;
  DecapsulationKey decapsulationKey;
};

struct Encapsulation {
  Ciphertext ciphertext;
  SharedSecret sharedSecret;
};

// A key pair from fresh seeds of the secure random source.
KeyPair GenerateKeyPair();
// ML-KEM.KeyGen_internal: the key pair of the seeds d and z (deterministic, for tests).
KeyPair KeyPairFromSeeds(Seed d, Seed z);

// The encapsulation-key check: exactly 1568 bytes, and every coefficient below q.
base::Result<EncapsulationKey> ParseEncapsulationKey(std::span<const std::uint8_t> bytes);

// A fresh shared secret and its ciphertext for an encapsulation key that passes the check.
base::Result<Encapsulation> Encapsulate(std::span<const std::uint8_t> encapsulationKey);
// The same with the 32-byte message m given instead of drawn (deterministic, for tests).
base::Result<Encapsulation> EncapsulateWithMessage(std::span<const std::uint8_t> encapsulationKey, Seed m);

// The shared secret of a ciphertext. Fails only on a key or ciphertext of the wrong length or a
// key whose stored hash does not match; a ciphertext of the right length that was altered yields
// the implicit-rejection secret, not an error.
base::Result<SharedSecret> Decapsulate(std::span<const std::uint8_t> decapsulationKey,
                                       std::span<const std::uint8_t> ciphertext);

}  // namespace crypto::mlkem1024
