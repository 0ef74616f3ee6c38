/*
 * Turns the K-PKE scheme into a key encapsulation mechanism by deriving the encryption randomness
 * from the message and the hash of ek, so that decapsulation can repeat an encryption and compare
 * ciphertexts. Key generation lays out dk so that decapsulation finds there the ek, hash and
 * rejection seed it needs. The two validity checks stand apart: neither encapsulation nor
 * decapsulation calls them, so running them first is left to the caller.
 */
#include "platform/crypto/mlkem/Kem.h"

#include <algorithm>
#include <array>

#include "platform/crypto/Wipe.h"
#include "platform/crypto/mlkem/ConstantTime.h"
#include "platform/crypto/mlkem/Encoding.h"
#include "platform/crypto/mlkem/Hashes.h"
#include "platform/crypto/mlkem/Pke.h"

namespace crypto::mlkem {

void KeyGenInternal(SeedIn d, SeedIn z, std::span<std::uint8_t, kEncapsulationKeySize> ek,
                    std::span<std::uint8_t, kDecapsulationKeySize> dk) {
  // PkeKeyGen must come first, since the copy and the hash below read the ek it writes. The four
  // parts of dk start at bytes 0, 1536, 3104 and 3136.
  PkeKeyGen(d, ek, dk.first<kPkeSecretKeySize>());
  std::copy(ek.begin(), ek.end(), dk.begin() + kDkEncapsulationKeyOffset);
  HashH({ek}, dk.subspan<kDkHashOffset, kSeedSize>());
  std::copy(z.begin(), z.end(), dk.begin() + kDkImplicitRejectionOffset);
}

bool EncapsulationKeyIsValid(EncapsulationKeyIn ek) {
  for (std::size_t i = 0; i < kK; ++i) {
    // The raw decoder keeps a value such as 3329, which ByteDecode12 would reduce to 0 and so
    // hide. The 32 bytes of rho after the polynomials are not looked at.
    const Poly raw = ByteDecodeRaw(ek.subspan(i * kPolyBytes, kPolyBytes), 12);
    if (std::ranges::any_of(raw, [](std::uint16_t c) { return c >= kQ; })) return false;
  }
  return true;
}

bool DecapsulationKeyIsValid(DecapsulationKeyIn dk) {
  std::array<std::uint8_t, 32> hash{};
  HashH({dk.subspan<kDkEncapsulationKeyOffset, kEncapsulationKeySize>()}, hash);
  return std::ranges::equal(hash, dk.subspan<kDkHashOffset, kSeedSize>());
}

void EncapsInternal(EncapsulationKeyIn ek, SeedIn m, SharedSecretOut sharedSecret,
                    std::span<std::uint8_t, kCiphertextSize> ciphertext) {
  std::array<std::uint8_t, 32> ekHash{};
  std::array<std::uint8_t, 64> keyAndRandomness{};
  const WipeOnExit wipe(keyAndRandomness);

  HashH({ek}, ekHash);
  HashG({m, ekHash}, keyAndRandomness);  // (K, r) = G(m || H(ek))
  const auto key = std::span<const std::uint8_t>(keyAndRandomness).first<kSharedSecretSize>();
  const auto r = std::span<const std::uint8_t>(keyAndRandomness).last<kSeedSize>();
  PkeEncrypt(ek, m, r, ciphertext);
  std::copy(key.begin(), key.end(), sharedSecret.begin());
}

void DecapsInternal(DecapsulationKeyIn dk, CiphertextIn ciphertext, SharedSecretOut sharedSecret) {
  const auto dkPke = dk.first<kPkeSecretKeySize>();
  const auto ek = dk.subspan<kDkEncapsulationKeyOffset, kEncapsulationKeySize>();
  const auto ekHash = dk.subspan<kDkHashOffset, kSeedSize>();
  const auto z = dk.subspan<kDkImplicitRejectionOffset, kSeedSize>();

  std::array<std::uint8_t, 32> message{};
  std::array<std::uint8_t, 64> keyAndRandomness{};
  std::array<std::uint8_t, kSharedSecretSize> rejectionKey{};
  std::array<std::uint8_t, kCiphertextSize> reencrypted{};
  const WipeOnExit wipe(message, keyAndRandomness, rejectionKey, reencrypted);

  PkeDecrypt(dkPke, ciphertext, message);
  HashG({message, ekHash}, keyAndRandomness);  // (K', r') = G(m' || h)
  HashJ({z, ciphertext}, rejectionKey);        // K_bar = J(z || c)
  const auto r = std::span<const std::uint8_t>(keyAndRandomness).last<kSeedSize>();
  PkeEncrypt(ek, message, r, reencrypted);

  // Both candidate keys exist before the comparison, so a rejected ciphertext goes through the
  // same steps as an accepted one, and the caller gets a different secret rather than an error.
  const std::uint8_t same = EqualMask(ciphertext.data(), reencrypted.data(), kCiphertextSize);
  Select(sharedSecret.data(), same, keyAndRandomness.data(), rejectionKey.data(), kSharedSecretSize);
}

}  // namespace crypto::mlkem
