#include "platform/crypto/XChaCha20Poly1305.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace crypto {
namespace {

void EnsureSodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) {
      std::fprintf(stderr, "libsodium: initialisation failed\n");
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

}  // namespace

void XChaCha20Poly1305Seal(const AeadKey& key, const XChaChaNonce& nonce, std::span<const std::uint8_t> aad,
                           std::span<const std::uint8_t> plaintext, std::uint8_t* out) {
  EnsureSodium();
  unsigned long long tagLen = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt_detached(out, out + plaintext.size(), &tagLen, plaintext.data(),
                                                      plaintext.size(), aad.data(), aad.size(), nullptr,
                                                      nonce.data(), key.data());
}

bool XChaCha20Poly1305Open(const AeadKey& key, const XChaChaNonce& nonce, std::span<const std::uint8_t> aad,
                           std::span<const std::uint8_t> sealed, std::uint8_t* out) {
  if (sealed.size() < kAeadTagSize) return false;
  EnsureSodium();
  const std::size_t textSize = sealed.size() - kAeadTagSize;
  return crypto_aead_xchacha20poly1305_ietf_decrypt_detached(out, nullptr, sealed.data(), textSize,
                                                             sealed.data() + textSize, aad.data(), aad.size(),
                                                             nonce.data(), key.data()) == 0;
}

}  // namespace crypto
