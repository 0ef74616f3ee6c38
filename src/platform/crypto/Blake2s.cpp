#include "platform/crypto/Blake2s.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace crypto {
namespace {

[[noreturn]] void Fatal(const char* what) {
  std::fprintf(stderr, "blake2s: %s\n", what);
  std::abort();
}

const EVP_MD* Digest() {
  static EVP_MD* md = [] {
    EVP_MD* m = EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr);
    if (m == nullptr) Fatal("digest unavailable");
    return m;
  }();
  return md;
}

EVP_MAC* Mac(const char* name) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, name, nullptr);
  if (mac == nullptr) Fatal("mac unavailable");
  return mac;
}

using MacCtx = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;

void RunMac(EVP_MAC* mac, Bytes key, const OSSL_PARAM* params, std::initializer_list<Bytes> parts,
            std::span<std::uint8_t> out) {
  MacCtx ctx(EVP_MAC_CTX_new(mac), EVP_MAC_CTX_free);
  if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1) Fatal("mac init failed");
  for (Bytes part : parts) {
    if (!part.empty() && EVP_MAC_update(ctx.get(), part.data(), part.size()) != 1) Fatal("mac update failed");
  }
  std::size_t len = 0;
  if (EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) != 1 || len != out.size()) Fatal("mac final failed");
}

}  // namespace

Blake2sDigest Blake2s(std::initializer_list<Bytes> parts) {
  using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
  thread_local MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  Blake2sDigest digest{};
  if (!ctx || EVP_DigestInit_ex(ctx.get(), Digest(), nullptr) != 1) Fatal("digest init failed");
  for (Bytes part : parts) {
    if (!part.empty() && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) Fatal("digest update failed");
  }
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1 || len != digest.size()) Fatal("digest final failed");
  return digest;
}

Blake2sDigest HmacBlake2s(Bytes key, std::initializer_list<Bytes> parts) {
  static EVP_MAC* hmac = Mac("HMAC");
  char digestName[] = "BLAKE2S-256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                               OSSL_PARAM_construct_end()};
  Blake2sDigest out{};
  RunMac(hmac, key, params, parts, out);
  return out;
}

void KeyedBlake2s(Bytes key, std::initializer_list<Bytes> parts, std::span<std::uint8_t> out) {
  static EVP_MAC* blake = Mac("BLAKE2SMAC");
  if (key.empty() || key.size() > 32 || out.empty() || out.size() > 32) Fatal("bad key or output size");
  std::size_t size = out.size();
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
  RunMac(blake, key, params, parts, out);
}

}  // namespace crypto
