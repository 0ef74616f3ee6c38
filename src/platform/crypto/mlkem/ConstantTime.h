#pragma once
// Helpers for code that must not branch or index on secret values.
#include <cstddef>
#include <cstdint>

#ifdef ORVO_CT_VALIDATION
#include <valgrind/memcheck.h>
#endif

namespace crypto::mlkem {

// Hides a value from the optimiser so that mask arithmetic is not turned back into a branch or a
// conditional move.
template <typename T>
inline T ValueBarrier(T value) {
  __asm__("" : "+r"(value));
  return value;
}

// All ones when the top bit of x is set, else zero.
inline std::uint32_t MaskFromTopBit(std::uint32_t x) { return ValueBarrier(0u - (x >> 31)); }

// 0xff when both byte strings are equal, else zero; reads every byte whatever the contents.
inline std::uint8_t EqualMask(const std::uint8_t* a, const std::uint8_t* b, std::size_t size) {
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < size; ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  // (difference - 1) borrows into bit 8 only when difference is zero.
  return ValueBarrier(static_cast<std::uint8_t>((static_cast<std::uint32_t>(difference) - 1) >> 8));
}

// out = mask ? a : b, byte by byte, for mask 0xff or 0.
inline void Select(std::uint8_t* out, std::uint8_t mask, const std::uint8_t* a, const std::uint8_t* b,
                   std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    out[i] = static_cast<std::uint8_t>((a[i] & mask) | (b[i] & static_cast<std::uint8_t>(~mask)));
}

// Marks bytes computed from secrets that are public by design (the matrix seed rho is part of the
// encapsulation key). Only the constant-time check under valgrind gives it an effect.
inline void Declassify([[maybe_unused]] const void* data, [[maybe_unused]] std::size_t size) {
#ifdef ORVO_CT_VALIDATION
  VALGRIND_MAKE_MEM_DEFINED(data, size);
#endif
}

}  // namespace crypto::mlkem
