#pragma once
// The hash functions of FIPS 203 section 4.1 on OpenSSL's SHA-3 family. Each takes its input as a
// list of byte strings that it reads one after the other.
#include <cstdint>
#include <initializer_list>
#include <span>

#include "platform/crypto/mlkem/Params.h"

namespace crypto::mlkem {

using Bytes = std::span<const std::uint8_t>;

// H: SHA3-256.
void HashH(std::initializer_list<Bytes> input, std::span<std::uint8_t, 32> out);
// G: SHA3-512, whose 64 bytes the callers split into two 32-byte halves.
void HashG(std::initializer_list<Bytes> input, std::span<std::uint8_t, 64> out);
// J: SHAKE256 with 32 bytes of output.
void HashJ(std::initializer_list<Bytes> input, std::span<std::uint8_t, 32> out);
// PRF_eta(s, b): SHAKE256 of s || b with 64 * eta bytes of output.
void Prf(std::span<const std::uint8_t, kSeedSize> seed, std::uint8_t nonce, std::span<std::uint8_t> out);
// XOF: SHAKE128, the first out.size() bytes of its output stream.
void Xof(std::initializer_list<Bytes> input, std::span<std::uint8_t> out);

}  // namespace crypto::mlkem
