#pragma once
// The ML-KEM-1024 parameter set of FIPS 203 (section 8) and the sizes that follow from it.
#include <cstddef>
#include <cstdint>

namespace crypto::mlkem {

inline constexpr std::size_t kN = 256;         // coefficients per polynomial
inline constexpr std::uint16_t kQ = 3329;      // the prime modulus
inline constexpr std::size_t kK = 4;           // module rank
inline constexpr unsigned kEta1 = 2;           // noise width of the secret and of y
inline constexpr unsigned kEta2 = 2;           // noise width of e1 and e2
inline constexpr unsigned kDu = 11;            // bits per coefficient of u in the ciphertext
inline constexpr unsigned kDv = 5;             // bits per coefficient of v in the ciphertext

inline constexpr std::size_t kSeedSize = 32;
inline constexpr std::size_t kSharedSecretSize = 32;
inline constexpr std::size_t kPolyBytes = 32 * 12;  // one polynomial encoded with 12 bits per coefficient
inline constexpr std::size_t kPkeSecretKeySize = kK * kPolyBytes;                             // 1536
inline constexpr std::size_t kEncapsulationKeySize = kK * kPolyBytes + kSeedSize;             // 1568
inline constexpr std::size_t kDecapsulationKeySize = 2 * kK * kPolyBytes + 3 * kSeedSize;     // 3168
inline constexpr std::size_t kCiphertextUSize = 32 * kDu * kK;                                // 1408
inline constexpr std::size_t kCiphertextSize = kCiphertextUSize + 32 * kDv;                   // 1568

// Offsets inside the decapsulation key: dk_PKE || ek || H(ek) || z.
inline constexpr std::size_t kDkEncapsulationKeyOffset = kPkeSecretKeySize;
inline constexpr std::size_t kDkHashOffset = kDkEncapsulationKeyOffset + kEncapsulationKeySize;
inline constexpr std::size_t kDkImplicitRejectionOffset = kDkHashOffset + kSeedSize;

static_assert(kEncapsulationKeySize == 1568 && kDecapsulationKeySize == 3168 && kCiphertextSize == 1568);
static_assert(kDkImplicitRejectionOffset + kSeedSize == kDecapsulationKeySize);

}  // namespace crypto::mlkem
