#include "platform/crypto/X25519.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#include "platform/crypto/Random.h"

namespace crypto {
namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

PkeyPtr PrivateKey(const Key32& key) {
  return PkeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, key.data(), key.size()),
                 EVP_PKEY_free);
}

void Clamp(Key32& key) {
  key[0] &= 248;
  key[31] &= 127;
  key[31] |= 64;
}

}  // namespace

X25519KeyPair GenerateX25519KeyPair() {
  X25519KeyPair pair{};
  SecureRandom(pair.privateKey);
  Clamp(pair.privateKey);
  pair.publicKey = X25519PublicKey(pair.privateKey);
  return pair;
}

Key32 X25519PublicKey(const Key32& privateKey) {
  Key32 pub{};
  PkeyPtr pkey = PrivateKey(privateKey);
  std::size_t len = pub.size();
  if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), pub.data(), &len) != 1) std::abort();
  return pub;
}

base::Result<Key32> X25519(const Key32& privateKey, const Key32& peerPublicKey) {
  PkeyPtr self = PrivateKey(privateKey);
  PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublicKey.data(), peerPublicKey.size()),
               EVP_PKEY_free);
  if (!self || !peer) return base::Fail("x25519: bad key");
  CtxPtr ctx(EVP_PKEY_CTX_new(self.get(), nullptr), EVP_PKEY_CTX_free);
  Key32 shared{};
  std::size_t len = shared.size();
  // OpenSSL refuses an all-zero shared secret in the derive step itself.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != shared.size()) {
    Wipe(shared);
    return base::Fail("x25519: invalid shared secret");
  }
  return shared;
}

}  // namespace crypto
