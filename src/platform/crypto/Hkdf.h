#pragma once
// HKDF (RFC 5869) with HMAC-SHA-256.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/base/Error.h"
#include "platform/crypto/Hmac.h"
#include "platform/crypto/SecretBytes.h"

namespace crypto {

using ByteView = std::span<const std::uint8_t>;

// The most output HKDF-SHA-256 defines: 255 blocks, since the block counter is one byte.
inline constexpr std::size_t kHkdfMaxOutput = 255 * kSha256Size;

// Extract: the pseudorandom key HMAC(salt, inputKeyMaterial). An empty salt acts as 32 zero bytes.
SecretBytes<kSha256Size> HkdfExtract(ByteView salt, ByteView inputKeyMaterial);

// Expand: outputLength bytes of T(1) || T(2) || ..., T(i) = HMAC(prk, T(i-1) || info || i).
// Fails beyond kHkdfMaxOutput bytes.
base::Result<SecretBuffer> HkdfExpand(ByteView prk, ByteView info, std::size_t outputLength);

// Extract then expand.
base::Result<SecretBuffer> HKDF(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t outputLength);

}  // namespace crypto
