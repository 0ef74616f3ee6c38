/*
 * Turns byte strings into polynomials: matrix entries by rejecting 12-bit candidates from a
 * SHAKE128 stream, and small noise by counting bits. The first reads as many bytes as it needs,
 * the second a fixed 128.
 */
#include "platform/crypto/mlkem/Sampling.h"

#include <algorithm>
#include <vector>

#include "platform/crypto/mlkem/Field.h"
#include "platform/crypto/mlkem/Hashes.h"

namespace crypto::mlkem {

Poly SampleNtt(std::span<const std::uint8_t, kSeedSize> rho, std::uint8_t column, std::uint8_t row,
               std::size_t firstSqueeze) {
  const std::uint8_t indices[2] = {column, row};
  // OpenSSL 3.0 finishes a SHAKE in one squeeze; running short, the stream is squeezed again at
  // twice the length, whose prefix is the same bytes.
  std::vector<std::uint8_t> stream(std::max<std::size_t>(firstSqueeze - firstSqueeze % 3, 3));
  Xof({rho, indices}, stream);
  Poly a{};
  std::size_t count = 0;
  for (std::size_t pos = 0; count < kN; pos += 3) {
    if (pos + 3 > stream.size()) {
      // The length stays a multiple of 3 (672 becomes 1347), so no candidate pair is split, and
      // pos carries on where it stopped.
      stream.resize(2 * stream.size() + 3);
      Xof({rho, indices}, stream);
    }
    // Bytes 01 2d 45 give d1 = 0xd01 = 3329, rejected, and d2 = 0x452 = 1106, kept.
    const std::uint16_t d1 = static_cast<std::uint16_t>(stream[pos] | ((stream[pos + 1] & 0x0f) << 8));
    const std::uint16_t d2 = static_cast<std::uint16_t>((stream[pos + 1] >> 4) | (stream[pos + 2] << 4));
    if (d1 < kQ) a[count++] = d1;
    if (d2 < kQ && count < kN) a[count++] = d2;
  }
  return a;
}

Poly SamplePolyCbd2(std::span<const std::uint8_t, 64 * 2> bytes) {
  Poly f{};
  for (std::size_t i = 0; i < kN; ++i) {
    const std::uint32_t nibble = (bytes[i / 2] >> (4 * (i % 2))) & 0x0f;
    const std::uint32_t x = (nibble & 1) + ((nibble >> 1) & 1);
    const std::uint32_t y = ((nibble >> 2) & 1) + ((nibble >> 3) & 1);
    // Adding q first keeps the difference from wrapping below zero: x = 0, y = 2 gives 3327, which
    // stands for -2.
    f[i] = SubtractQIfAtLeastQ(x + kQ - y);
  }
  return f;
}

}  // namespace crypto::mlkem
