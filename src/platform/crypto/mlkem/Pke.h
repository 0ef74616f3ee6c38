#pragma once
// K-PKE, the public-key encryption scheme under ML-KEM (FIPS 203 section 5), for ML-KEM-1024.
#include <cstdint>
#include <span>

#include "platform/crypto/mlkem/Params.h"

namespace crypto::mlkem {

// Algorithm 13: the encryption key ek (t_hat encoded, then rho) and the decryption key
// (s_hat encoded) from the seed d.
void PkeKeyGen(std::span<const std::uint8_t, kSeedSize> d, std::span<std::uint8_t, kEncapsulationKeySize> ek,
               std::span<std::uint8_t, kPkeSecretKeySize> dk);

// Algorithm 14: the ciphertext of the 32-byte message m under ek with the randomness r.
void PkeEncrypt(std::span<const std::uint8_t, kEncapsulationKeySize> ek, std::span<const std::uint8_t, 32> m,
                std::span<const std::uint8_t, kSeedSize> r, std::span<std::uint8_t, kCiphertextSize> ciphertext);

// Algorithm 15: the message of a ciphertext.
void PkeDecrypt(std::span<const std::uint8_t, kPkeSecretKeySize> dk,
                std::span<const std::uint8_t, kCiphertextSize> ciphertext, std::span<std::uint8_t, 32> m);

}  // namespace crypto::mlkem
