#include "platform/crypto/mlkem/Hashes.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace crypto::mlkem {
namespace {

// A digest that cannot run leaves no safe way on (these only fail when OpenSSL lacks SHA-3 or
// memory), so it ends the process, as the secure random source does.
[[noreturn]] void DigestFailed(const char* name) {
  std::fprintf(stderr, "mlkem: %s failed in OpenSSL\n", name);
  std::abort();
}

const EVP_MD* Fetch(const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) DigestFailed(name);
  return md;  // kept for the life of the process
}

const EVP_MD* Sha3_256() {
  static const EVP_MD* md = Fetch("SHA3-256");
  return md;
}
const EVP_MD* Sha3_512() {
  static const EVP_MD* md = Fetch("SHA3-512");
  return md;
}
const EVP_MD* Shake128() {
  static const EVP_MD* md = Fetch("SHAKE128");
  return md;
}
const EVP_MD* Shake256() {
  static const EVP_MD* md = Fetch("SHAKE256");
  return md;
}

void Digest(const EVP_MD* md, std::initializer_list<Bytes> input, std::span<std::uint8_t> out, bool extendable) {
  // Freeing the context also cleanses OpenSSL's copy of the hash state.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) DigestFailed(EVP_MD_get0_name(md));
  for (const Bytes part : input) {
    if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) DigestFailed(EVP_MD_get0_name(md));
  }
  const int finished = extendable ? EVP_DigestFinalXOF(ctx.get(), out.data(), out.size())
                                  : EVP_DigestFinal_ex(ctx.get(), out.data(), nullptr);
  if (finished != 1) DigestFailed(EVP_MD_get0_name(md));
}

}  // namespace

void HashH(std::initializer_list<Bytes> input, std::span<std::uint8_t, 32> out) {
  Digest(Sha3_256(), input, out, false);
}

void HashG(std::initializer_list<Bytes> input, std::span<std::uint8_t, 64> out) {
  Digest(Sha3_512(), input, out, false);
}

void HashJ(std::initializer_list<Bytes> input, std::span<std::uint8_t, 32> out) {
  Digest(Shake256(), input, out, true);
}

void Prf(std::span<const std::uint8_t, kSeedSize> seed, std::uint8_t nonce, std::span<std::uint8_t> out) {
  const std::uint8_t nonceByte[1] = {nonce};
  Digest(Shake256(), {seed, nonceByte}, out, true);
}

void Xof(std::initializer_list<Bytes> input, std::span<std::uint8_t> out) { Digest(Shake128(), input, out, true); }

}  // namespace crypto::mlkem
