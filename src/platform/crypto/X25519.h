#pragma once
// Curve25519 Diffie-Hellman (RFC 7748) and key pairs clamped as WireGuard clamps them.
#include <array>
#include <cstdint>

#include "platform/base/Error.h"
#include "platform/crypto/Wipe.h"

namespace crypto {

using Key32 = std::array<std::uint8_t, 32>;

struct X25519KeyPair {
  Key32 privateKey;
  Key32 publicKey;
};

// A fresh private key from the secure source, clamped, with its public key.
X25519KeyPair GenerateX25519KeyPair();

// The public key of a private key (clamped first, as RFC 7748 does inside the multiplication).
Key32 X25519PublicKey(const Key32& privateKey);

// The shared secret; fails on an all-zero result (a low-order peer key).
base::Result<Key32> X25519(const Key32& privateKey, const Key32& peerPublicKey);

}  // namespace crypto
