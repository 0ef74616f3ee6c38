#pragma once
// Arithmetic modulo q = 3329 on values kept in [0, q), without division or branches.
#include <cstdint>

#include "platform/crypto/mlkem/ConstantTime.h"
#include "platform/crypto/mlkem/Params.h"

namespace crypto::mlkem {

// r - q when r >= q, for r < 2q.
inline std::uint16_t SubtractQIfAtLeastQ(std::uint32_t r) {
  const std::uint32_t t = r - kQ;
  return static_cast<std::uint16_t>(t + (MaskFromTopBit(t) & kQ));
}

// x mod q for x < 2^26 (Barrett reduction with a 32-bit shift: the estimated quotient is at most
// one short, so one conditional subtraction finishes it).
inline std::uint16_t Reduce(std::uint32_t x) {
  constexpr std::uint64_t kReciprocal = (std::uint64_t{1} << 32) / kQ;
  const auto quotient = static_cast<std::uint32_t>((x * kReciprocal) >> 32);
  return SubtractQIfAtLeastQ(x - quotient * kQ);
}

inline std::uint16_t AddMod(std::uint16_t a, std::uint16_t b) { return SubtractQIfAtLeastQ(std::uint32_t{a} + b); }
inline std::uint16_t SubMod(std::uint16_t a, std::uint16_t b) {
  return SubtractQIfAtLeastQ(std::uint32_t{a} + kQ - b);
}
inline std::uint16_t MulMod(std::uint16_t a, std::uint16_t b) { return Reduce(std::uint32_t{a} * b); }

}  // namespace crypto::mlkem
