#pragma once
// Sampling of polynomials (FIPS 203 section 4.2.2).
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/crypto/mlkem/Params.h"
#include "platform/crypto/mlkem/Poly.h"

namespace crypto::mlkem {

// SHAKE128 output read for a matrix entry before more is squeezed: four rate blocks hold 448
// candidates, far above the 256 needed except with negligible probability.
inline constexpr std::size_t kSampleNttFirstSqueeze = 4 * 168;

// Algorithm 7: the matrix entry in NTT form from XOF(rho || column || row) by rejection sampling.
// The seed is public, so the loop may depend on it. firstSqueeze only sets how much output is
// read up front; the result does not depend on it.
Poly SampleNtt(std::span<const std::uint8_t, kSeedSize> rho, std::uint8_t column, std::uint8_t row,
               std::size_t firstSqueeze = kSampleNttFirstSqueeze);

// Algorithm 8 for eta = 2 (the only width ML-KEM-1024 uses): a noise polynomial from 128 bytes,
// each coefficient (b0 + b1) - (b2 + b3) of four consecutive bits; branch-free.
Poly SamplePolyCbd2(std::span<const std::uint8_t, 64 * 2> bytes);

}  // namespace crypto::mlkem
