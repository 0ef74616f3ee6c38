#pragma once
// XChaCha20-Poly1305 AEAD (24-byte nonce) on libsodium: WireGuard's cookie reply cipher.
#include <array>
#include <cstdint>
#include <span>

#include "platform/crypto/ChaCha20Poly1305.h"

namespace crypto {

using XChaChaNonce = std::array<std::uint8_t, 24>;

// Writes plaintext.size() + kAeadTagSize bytes to out.
void XChaCha20Poly1305Seal(const AeadKey& key, const XChaChaNonce& nonce, std::span<const std::uint8_t> aad,
                           std::span<const std::uint8_t> plaintext, std::uint8_t* out);

// Writes sealed.size() - kAeadTagSize bytes to out; false when it does not authenticate.
[[nodiscard]] bool XChaCha20Poly1305Open(const AeadKey& key, const XChaChaNonce& nonce,
                                         std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                                         std::uint8_t* out);

}  // namespace crypto
