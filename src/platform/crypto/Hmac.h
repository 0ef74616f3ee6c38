#pragma once
// HMAC-SHA-256 (RFC 2104).
#include <cstdint>
#include <initializer_list>
#include <span>

#include "platform/crypto/SecretBytes.h"

namespace crypto {

inline constexpr std::size_t kSha256Size = 32;

// The MAC under key of the concatenation of the message parts.
SecretBytes<kSha256Size> HmacSha256(std::span<const std::uint8_t> key,
                                    std::initializer_list<std::span<const std::uint8_t>> message);

}  // namespace crypto
