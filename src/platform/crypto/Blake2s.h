#pragma once
// BLAKE2s (RFC 7693) on OpenSSL, in the three forms WireGuard uses: the plain 256-bit hash,
// HMAC over it (the key derivation), and keyed BLAKE2s with a chosen output length (mac1, mac2
// and cookies, 16 bytes).
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace crypto {

using Blake2sDigest = std::array<std::uint8_t, 32>;
using Bytes = std::span<const std::uint8_t>;

// The hash of the concatenation of parts.
Blake2sDigest Blake2s(std::initializer_list<Bytes> parts);

// HMAC (RFC 2104) with BLAKE2s-256 as the hash (64-byte blocks).
Blake2sDigest HmacBlake2s(Bytes key, std::initializer_list<Bytes> parts);

// Keyed BLAKE2s of data with out.size() bytes of output (1 to 32); key of 1 to 32 bytes.
void KeyedBlake2s(Bytes key, std::initializer_list<Bytes> parts, std::span<std::uint8_t> out);

}  // namespace crypto
