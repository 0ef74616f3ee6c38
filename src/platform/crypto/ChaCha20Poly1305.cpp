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

// One context per thread and direction: the cipher is bound once, each call only sets key and
// nonce, which keeps the per-packet cost to the cipher itself.
class ThreadContext {
 public:
  explicit ThreadContext(int encrypt) : ctx_(EVP_CIPHER_CTX_new()) {
    if (ctx_ == nullptr || EVP_CipherInit_ex(ctx_, Cipher(), nullptr, nullptr, nullptr, encrypt) != 1) {
      Fatal("context setup failed");
    }
  }
  ~ThreadContext() { EVP_CIPHER_CTX_free(ctx_); }
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;
  EVP_CIPHER_CTX* Get() const { return ctx_; }

 private:
  EVP_CIPHER_CTX* ctx_;
};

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

void ChaCha20Poly1305Seal(const AeadKey& key, const ChaChaNonce& nonce, std::span<const std::uint8_t> aad,
                          std::span<const std::uint8_t> plaintext, std::uint8_t* out) {
  thread_local ThreadContext context(1);
  EVP_CIPHER_CTX* ctx = context.Get();
  int len = 0;
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data(), 1) != 1) Fatal("init failed");
  if (!aad.empty() && EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), Length(aad.size())) != 1) {
    Fatal("aad failed");
  }
  if (!plaintext.empty() && EVP_EncryptUpdate(ctx, out, &len, plaintext.data(), Length(plaintext.size())) != 1) {
    Fatal("encrypt failed");
  }
  if (EVP_EncryptFinal_ex(ctx, out + plaintext.size(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kAeadTagSize, out + plaintext.size()) != 1) {
    Fatal("tag failed");
  }
}

bool ChaCha20Poly1305Open(const AeadKey& key, const ChaChaNonce& nonce, std::span<const std::uint8_t> aad,
                          std::span<const std::uint8_t> sealed, std::uint8_t* out) {
  if (sealed.size() < kAeadTagSize) return false;
  thread_local ThreadContext context(0);
  EVP_CIPHER_CTX* ctx = context.Get();
  const std::size_t textSize = sealed.size() - kAeadTagSize;
  // The tag control call takes a writable buffer.
  std::array<std::uint8_t, kAeadTagSize> tag{};
  std::copy_n(sealed.data() + textSize, kAeadTagSize, tag.begin());
  int len = 0;
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data(), 0) != 1) Fatal("init failed");
  if (!aad.empty() && EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), Length(aad.size())) != 1) return false;
  if (textSize > 0 && EVP_DecryptUpdate(ctx, out, &len, sealed.data(), Length(textSize)) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kAeadTagSize, tag.data()) != 1) return false;
  return EVP_DecryptFinal_ex(ctx, out + textSize, &len) == 1;
}

}  // namespace crypto
