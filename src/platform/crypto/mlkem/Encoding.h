#pragma once
// Byte encoding and compression of polynomials (FIPS 203 sections 4.2.1 and 4.2.2), branch-free in
// the coefficient values.
#include <cstdint>
#include <span>

#include "platform/crypto/mlkem/Poly.h"

namespace crypto::mlkem {

// Algorithm 5: each coefficient (below 2^bits) as `bits` bits, little-endian; out has 32 * bits bytes.
void ByteEncode(const Poly& f, unsigned bits, std::span<std::uint8_t> out);

// Algorithm 6 without the final reduction: the raw `bits`-bit values of 32 * bits bytes.
Poly ByteDecodeRaw(std::span<const std::uint8_t> in, unsigned bits);

// Algorithm 6 for 12 bits: coefficients taken modulo q.
Poly ByteDecode12(std::span<const std::uint8_t> in);

// Compress_d and Decompress_d (equations 4.7 and 4.8), for 1 <= bits <= 11.
std::uint16_t Compress(std::uint16_t x, unsigned bits);
std::uint16_t Decompress(std::uint16_t y, unsigned bits);

// Compress then encode, and decode then decompress, a whole polynomial.
void CompressEncode(const Poly& f, unsigned bits, std::span<std::uint8_t> out);
Poly DecodeDecompress(std::span<const std::uint8_t> in, unsigned bits);

}  // namespace crypto::mlkem
