#include "platform/crypto/Hmac.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace crypto {
namespace {

// HMAC only fails in OpenSSL when the library lacks it or memory is gone; no caller could go on.
[[noreturn]] void HmacFailed() {
  std::fprintf(stderr, "HMAC-SHA-256 failed in OpenSSL\n");
  std::abort();
}

EVP_MAC* Hmac() {
  static EVP_MAC* mac = [] {
    EVP_MAC* fetched = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (fetched == nullptr) HmacFailed();
    return fetched;  // kept for the life of the process
  }();
  return mac;
}

}  // namespace

SecretBytes<kSha256Size> HmacSha256(std::span<const std::uint8_t> key,
                                    std::initializer_list<std::span<const std::uint8_t>> message) {
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(Hmac()), EVP_MAC_CTX_free);
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  // OpenSSL rejects a null key pointer even for an empty key.
  static const std::uint8_t kEmpty[1] = {0};
  if (!ctx || EVP_MAC_init(ctx.get(), key.empty() ? kEmpty : key.data(), key.size(), params) != 1) HmacFailed();
  for (const auto part : message) {
    if (EVP_MAC_update(ctx.get(), part.data(), part.size()) != 1) HmacFailed();
  }
  SecretBytes<kSha256Size> out;
  std::size_t length = 0;
  if (EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) != 1 || length != out.size()) HmacFailed();
  return out;
}

}  // namespace crypto
