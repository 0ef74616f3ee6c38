#pragma once
// ML-KEM-1024's internal algorithms (FIPS 203 section 6) and the input checks of section 7, on
// fixed-size byte strings. Randomness comes in as arguments; no allocation of secrets outlives a call.
#include <cstdint>
#include <span>

#include "platform/crypto/mlkem/Params.h"

namespace crypto::mlkem {

using SeedIn = std::span<const std::uint8_t, kSeedSize>;
using EncapsulationKeyIn = std::span<const std::uint8_t, kEncapsulationKeySize>;
using DecapsulationKeyIn = std::span<const std::uint8_t, kDecapsulationKeySize>;
using CiphertextIn = std::span<const std::uint8_t, kCiphertextSize>;
using SharedSecretOut = std::span<std::uint8_t, kSharedSecretSize>;

// Algorithm 16: ek and dk = dk_PKE || ek || H(ek) || z from the seeds d and z.
void KeyGenInternal(SeedIn d, SeedIn z, std::span<std::uint8_t, kEncapsulationKeySize> ek,
                    std::span<std::uint8_t, kDecapsulationKeySize> dk);

// Section 7.2, modulus check: every 12-bit coefficient of ek is below q (ek is public, so this may
// return early).
bool EncapsulationKeyIsValid(EncapsulationKeyIn ek);

// Section 7.3, hash check: the H(ek) stored in dk matches the ek stored beside it.
bool DecapsulationKeyIsValid(DecapsulationKeyIn dk);

// Algorithm 17: the shared secret and its ciphertext for the message m, to an ek that passed the check.
void EncapsInternal(EncapsulationKeyIn ek, SeedIn m, SharedSecretOut sharedSecret,
                    std::span<std::uint8_t, kCiphertextSize> ciphertext);

// Algorithm 18: the shared secret of a ciphertext, or the implicit-rejection secret J(z || c) when
// re-encryption does not reproduce it; the choice is made without a branch.
void DecapsInternal(DecapsulationKeyIn dk, CiphertextIn ciphertext, SharedSecretOut sharedSecret);

}  // namespace crypto::mlkem
