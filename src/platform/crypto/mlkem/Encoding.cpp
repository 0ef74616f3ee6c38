#include "platform/crypto/mlkem/Encoding.h"

#include "platform/crypto/Wipe.h"
#include "platform/crypto/mlkem/Field.h"

namespace crypto::mlkem {

void ByteEncode(const Poly& f, unsigned bits, std::span<std::uint8_t> out) {
  std::uint32_t pending = 0;
  unsigned pendingBits = 0;
  std::size_t pos = 0;
  for (const std::uint16_t c : f) {
    pending |= std::uint32_t{c} << pendingBits;
    pendingBits += bits;
    while (pendingBits >= 8) {
      out[pos++] = static_cast<std::uint8_t>(pending);
      pending >>= 8;
      pendingBits -= 8;
    }
  }
}

Poly ByteDecodeRaw(std::span<const std::uint8_t> in, unsigned bits) {
  Poly f{};
  const std::uint32_t mask = (1u << bits) - 1;
  std::uint32_t pending = 0;
  unsigned pendingBits = 0;
  std::size_t pos = 0;
  for (auto& c : f) {
    while (pendingBits < bits) {
      pending |= std::uint32_t{in[pos++]} << pendingBits;
      pendingBits += 8;
    }
    c = static_cast<std::uint16_t>(pending & mask);
    pending >>= bits;
    pendingBits -= bits;
  }
  return f;
}

Poly ByteDecode12(std::span<const std::uint8_t> in) {
  Poly f = ByteDecodeRaw(in, 12);
  for (auto& c : f) c = SubtractQIfAtLeastQ(c);  // 12-bit values are below 2q
  return f;
}

std::uint16_t Compress(std::uint16_t x, unsigned bits) {
  // round(2^bits * x / q) = floor((2^bits * x + (q - 1) / 2) / q), since q is odd. The division
  // is a multiplication by ceil(2^35 / q), exact for numerators below 2^23.
  constexpr std::uint64_t kReciprocal = ((std::uint64_t{1} << 35) + kQ - 1) / kQ;
  const std::uint64_t numerator = (std::uint64_t{x} << bits) + (kQ - 1) / 2;
  const auto quotient = static_cast<std::uint32_t>((numerator * kReciprocal) >> 35);
  return static_cast<std::uint16_t>(quotient & ((1u << bits) - 1));
}

std::uint16_t Decompress(std::uint16_t y, unsigned bits) {
  return static_cast<std::uint16_t>((std::uint32_t{y} * kQ + (1u << (bits - 1))) >> bits);
}

void CompressEncode(const Poly& f, unsigned bits, std::span<std::uint8_t> out) {
  Poly compressed{};
  const WipeOnExit wipe(compressed);
  for (std::size_t i = 0; i < kN; ++i) compressed[i] = Compress(f[i], bits);
  ByteEncode(compressed, bits, out);
}

Poly DecodeDecompress(std::span<const std::uint8_t> in, unsigned bits) {
  Poly f = ByteDecodeRaw(in, bits);
  for (auto& c : f) c = Decompress(c, bits);
  return f;
}

}  // namespace crypto::mlkem
