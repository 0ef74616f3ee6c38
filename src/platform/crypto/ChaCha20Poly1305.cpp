#include "platform/crypto/ChaCha20Poly1305.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace crypto {
namespace {

[[noreturn]] void Fatal(const char* what) {
  std::fprintf(stderr, "chacha20-poly1305: %s\n", what);
  std::abort();
}

const EVP_CIPHER* Cipher() {
  static EVP_CIPHER* cipher = [] {
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    if (c == nullptr) Fatal("cipher unavailable");
    return c;
  }();
  return cipher;
}

int Length(std::size_t n) {
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max())) Fatal("input too long");
  return static_cast<int>(n);
}

}  // namespace

ChaChaNonce CounterNonce(std::uint64_t counter) {
  ChaChaNonce nonce{};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
  return nonce;
}

ChaCha20Poly1305Key::ChaCha20Poly1305Key(const AeadKey& key, Direction direction) : ctx_(EVP_CIPHER_CTX_new()) {
  const int encrypt = direction == Direction::kSeal ? 1 : 0;
  if (ctx_ == nullptr || EVP_CipherInit_ex(ctx_, Cipher(), nullptr, key.data(), nullptr, encrypt) != 1) {
    Fatal("context setup failed");
  }
}

// Freeing the context wipes the key schedule with it.
ChaCha20Poly1305Key::~ChaCha20Poly1305Key() { EVP_CIPHER_CTX_free(ctx_); }

void ChaCha20Poly1305Key::Seal(const ChaChaNonce& nonce, std::span<const std::uint8_t> aad,
                               std::span<const std::uint8_t> plaintext, std::uint8_t* out) {
  int len = 0;
  if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce.data(), -1) != 1) Fatal("init failed");
  if (!aad.empty() && EVP_EncryptUpdate(ctx_, nullptr, &len, aad.data(), Length(aad.size())) != 1) {
    Fatal("aad failed");
  }
  if (!plaintext.empty() && EVP_EncryptUpdate(ctx_, out, &len, plaintext.data(), Length(plaintext.size())) != 1) {
    Fatal("encrypt failed");
  }
  if (EVP_EncryptFinal_ex(ctx_, out + plaintext.size(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, kAeadTagSize, out + plaintext.size()) != 1) {
    Fatal("tag failed");
  }
}

bool ChaCha20Poly1305Key::Open(const ChaChaNonce& nonce, std::span<const std::uint8_t> aad,
                               std::span<const std::uint8_t> sealed, std::uint8_t* out) {
  if (sealed.size() < kAeadTagSize) return false;
  const std::size_t textSize = sealed.size() - kAeadTagSize;
  // The tag control call takes a writable buffer.
  std::array<std::uint8_t, kAeadTagSize> tag{};
  std::copy_n(sealed.data() + textSize, kAeadTagSize, tag.begin());
  int len = 0;
  if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce.data(), -1) != 1) Fatal("init failed");
  if (!aad.empty() && EVP_DecryptUpdate(ctx_, nullptr, &len, aad.data(), Length(aad.size())) != 1) return false;
  if (textSize > 0 && EVP_DecryptUpdate(ctx_, out, &len, sealed.data(), Length(textSize)) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, kAeadTagSize, tag.data()) != 1) return false;
  return EVP_DecryptFinal_ex(ctx_, out + textSize, &len) == 1;
}

// A context of its own per message: no key stays behind in a context after the call.
void ChaCha20Poly1305Seal(const AeadKey& key, const ChaChaNonce& nonce, std::span<const std::uint8_t> aad,
                          std::span<const std::uint8_t> plaintext, std::uint8_t* out) {
  ChaCha20Poly1305Key(key, ChaCha20Poly1305Key::Direction::kSeal).Seal(nonce, aad, plaintext, out);
}

bool ChaCha20Poly1305Open(const AeadKey& key, const ChaChaNonce& nonce, std::span<const std::uint8_t> aad,
                          std::span<const std::uint8_t> sealed, std::uint8_t* out) {
  return ChaCha20Poly1305Key(key, ChaCha20Poly1305Key::Direction::kOpen).Open(nonce, aad, sealed, out);
}

}  // namespace crypto
