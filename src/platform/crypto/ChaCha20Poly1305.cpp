#include "platform/crypto/ChaCha20Poly1305.h"

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace crypto {
namespace {

[[noreturn]] void Fatal(const char* what) {
  std::fprintf(stderr, "chacha20-poly1305: %s\n", what);
  std::abort();
}

// The default provider's ChaCha20-Poly1305, called through its dispatch table. The EVP layer
// above it costs about as much per packet-sized message as the cipher itself (parameter lookups
// by name on every call); its own work per message is only the nonce, the cipher and the tag.
struct Implementation {
  void* providerContext = nullptr;
  OSSL_FUNC_cipher_newctx_fn* newContext = nullptr;
  OSSL_FUNC_cipher_freectx_fn* freeContext = nullptr;
  OSSL_FUNC_cipher_encrypt_init_fn* encryptInit = nullptr;
  OSSL_FUNC_cipher_decrypt_init_fn* decryptInit = nullptr;
  OSSL_FUNC_cipher_update_fn* update = nullptr;
  OSSL_FUNC_cipher_final_fn* final = nullptr;
  OSSL_FUNC_cipher_get_ctx_params_fn* getParams = nullptr;
  OSSL_FUNC_cipher_set_ctx_params_fn* setParams = nullptr;
};

Implementation Find() {
  // Loaded for the life of the process, like the provider libcrypto loads by itself.
  OSSL_PROVIDER* provider = OSSL_PROVIDER_load(nullptr, "default");
  if (provider == nullptr) Fatal("default provider unavailable");
  int noCache = 0;
  const OSSL_ALGORITHM* algorithm = OSSL_PROVIDER_query_operation(provider, OSSL_OP_CIPHER, &noCache);
  for (; algorithm != nullptr && algorithm->algorithm_names != nullptr; ++algorithm) {
    const std::string_view names = algorithm->algorithm_names;
    // "ChaCha20-Poly1305" is the first name; the list also has the OID form.
    if (names.substr(0, names.find(':')) == "ChaCha20-Poly1305") break;
  }
  if (algorithm == nullptr || algorithm->algorithm_names == nullptr) Fatal("cipher unavailable");
  Implementation impl;
  impl.providerContext = OSSL_PROVIDER_get0_provider_ctx(provider);
  for (const OSSL_DISPATCH* f = algorithm->implementation; f->function_id != 0; ++f) {
    switch (f->function_id) {
      case OSSL_FUNC_CIPHER_NEWCTX: impl.newContext = OSSL_FUNC_cipher_newctx(f); break;
      case OSSL_FUNC_CIPHER_FREECTX: impl.freeContext = OSSL_FUNC_cipher_freectx(f); break;
      case OSSL_FUNC_CIPHER_ENCRYPT_INIT: impl.encryptInit = OSSL_FUNC_cipher_encrypt_init(f); break;
      case OSSL_FUNC_CIPHER_DECRYPT_INIT: impl.decryptInit = OSSL_FUNC_cipher_decrypt_init(f); break;
      case OSSL_FUNC_CIPHER_UPDATE: impl.update = OSSL_FUNC_cipher_update(f); break;
      case OSSL_FUNC_CIPHER_FINAL: impl.final = OSSL_FUNC_cipher_final(f); break;
      case OSSL_FUNC_CIPHER_GET_CTX_PARAMS: impl.getParams = OSSL_FUNC_cipher_get_ctx_params(f); break;
      case OSSL_FUNC_CIPHER_SET_CTX_PARAMS: impl.setParams = OSSL_FUNC_cipher_set_ctx_params(f); break;
      default: break;
    }
  }
  if (impl.newContext == nullptr || impl.freeContext == nullptr || impl.encryptInit == nullptr ||
      impl.decryptInit == nullptr || impl.update == nullptr || impl.final == nullptr || impl.getParams == nullptr ||
      impl.setParams == nullptr) {
    Fatal("cipher incomplete");
  }
  return impl;
}

const Implementation& Impl() {
  static const Implementation impl = Find();
  return impl;
}

}  // namespace

ChaChaNonce CounterNonce(std::uint64_t counter) {
  ChaChaNonce nonce{};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
  return nonce;
}

ChaCha20Poly1305Key::ChaCha20Poly1305Key(const AeadKey& key, Direction direction)
    : context_(Impl().newContext(Impl().providerContext)) {
  if (context_ == nullptr) Fatal("context setup failed");
  const auto init = direction == Direction::kSeal ? Impl().encryptInit : Impl().decryptInit;
  if (init(context_, key.data(), key.size(), nullptr, 0, nullptr) != 1) Fatal("context setup failed");
}

// The provider clears the context, key included, when it frees it.
ChaCha20Poly1305Key::~ChaCha20Poly1305Key() { Impl().freeContext(context_); }

void ChaCha20Poly1305Key::Seal(const ChaChaNonce& nonce, std::span<const std::uint8_t> aad,
                               std::span<const std::uint8_t> plaintext, std::uint8_t* out) {
  const Implementation& impl = Impl();
  std::size_t written = 0;
  if (impl.encryptInit(context_, nullptr, 0, nonce.data(), nonce.size(), nullptr) != 1) Fatal("init failed");
  if (!aad.empty() && impl.update(context_, nullptr, &written, aad.size(), aad.data(), aad.size()) != 1) Fatal("aad failed");
  if (!plaintext.empty() &&
      impl.update(context_, out, &written, plaintext.size(), plaintext.data(), plaintext.size()) != 1) {
    Fatal("encrypt failed");
  }
  std::uint8_t* tag = out + plaintext.size();
  OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag, kAeadTagSize),
                         OSSL_PARAM_construct_end()};
  if (impl.final(context_, tag, &written, kAeadTagSize) != 1 || impl.getParams(context_, params) != 1) {
    Fatal("tag failed");
  }
}

bool ChaCha20Poly1305Key::Open(const ChaChaNonce& nonce, std::span<const std::uint8_t> aad,
                               std::span<const std::uint8_t> sealed, std::uint8_t* out) {
  if (sealed.size() < kAeadTagSize) return false;
  const Implementation& impl = Impl();
  const std::size_t textSize = sealed.size() - kAeadTagSize;
  // The tag parameter takes a writable buffer.
  std::uint8_t tag[kAeadTagSize];
  std::memcpy(tag, sealed.data() + textSize, kAeadTagSize);
  std::size_t written = 0;
  if (impl.decryptInit(context_, nullptr, 0, nonce.data(), nonce.size(), nullptr) != 1) Fatal("init failed");
  if (!aad.empty() && impl.update(context_, nullptr, &written, aad.size(), aad.data(), aad.size()) != 1) return false;
  if (textSize > 0 && impl.update(context_, out, &written, textSize, sealed.data(), textSize) != 1) return false;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag, kAeadTagSize),
                         OSSL_PARAM_construct_end()};
  std::uint8_t none[kAeadTagSize];
  return impl.setParams(context_, params) == 1 && impl.final(context_, none, &written, sizeof none) == 1;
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
