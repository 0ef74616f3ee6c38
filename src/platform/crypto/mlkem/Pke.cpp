/*
 * Builds key generation, encryption and decryption from sampled noise, a matrix expanded from rho,
 * and products taken in NTT form. Keys hold NTT-form vectors, so they are decoded without a
 * transform, while the ciphertext holds compressed normal-form polynomials. The nonce ties each
 * noise polynomial to its place, which makes the order of the sampling calls part of the result.
 * Decryption reports no failure; it returns whatever message the rounding gives.
 */
#include "platform/crypto/mlkem/Pke.h"

#include <algorithm>
#include <array>

#include "platform/crypto/Wipe.h"
#include "platform/crypto/mlkem/ConstantTime.h"
#include "platform/crypto/mlkem/Encoding.h"
#include "platform/crypto/mlkem/Hashes.h"
#include "platform/crypto/mlkem/Poly.h"
#include "platform/crypto/mlkem/Sampling.h"

namespace crypto::mlkem {
namespace {

using Seed = std::span<const std::uint8_t, kSeedSize>;

// A noise polynomial from PRF_2(seed, nonce), counting the nonce up.
Poly SampleNoise(Seed seed, std::uint8_t& nonce) {
  std::array<std::uint8_t, 64 * kEta1> prf{};
  const WipeOnExit wipe(prf);
  static_assert(kEta1 == kEta2, "one noise width serves both");
  // The nonce goes by reference so that consecutive calls under one seed use distinct PRF inputs;
  // a repeated nonce would give the same polynomial twice.
  Prf(seed, nonce++, prf);
  return SamplePolyCbd2(prf);
}

// The matrix A_hat, or its transpose, entry by entry.
Poly MatrixEntry(Seed rho, std::size_t row, std::size_t column, bool transposed) {
  // SampleNtt takes the column before the row, so swapping the arguments yields the transpose: row
  // 1, column 2 transposed is entry (2, 1) of A_hat.
  return transposed ? SampleNtt(rho, static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column))
                    : SampleNtt(rho, static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row));
}

// A_hat * v (or A_hat^T * v) over NTT forms.
PolyVec MatrixTimesVector(Seed rho, const PolyVec& v, bool transposed) {
  PolyVec product{};
  for (std::size_t row = 0; row < kK; ++row) {
    for (std::size_t column = 0; column < kK; ++column) {
      MultiplyNttsAccumulate(product[row], MatrixEntry(rho, row, column, transposed), v[column]);
    }
  }
  return product;
}

std::span<const std::uint8_t, kPolyBytes> PolyBytesAt(std::span<const std::uint8_t> bytes, std::size_t i) {
  return bytes.subspan(i * kPolyBytes).first<kPolyBytes>();
}

}  // namespace

void PkeKeyGen(Seed d, std::span<std::uint8_t, kEncapsulationKeySize> ek,
               std::span<std::uint8_t, kPkeSecretKeySize> dk) {
  std::array<std::uint8_t, 64> rhoSigma{};
  PolyVec s{}, e{}, t{};
  const WipeOnExit wipe(rhoSigma, s, e, t);

  const std::uint8_t rank[1] = {kK};  // domain separation by parameter set
  HashG({d, rank}, rhoSigma);
  const auto rho = std::span<const std::uint8_t>(rhoSigma).first<kSeedSize>();
  const auto sigma = std::span<const std::uint8_t>(rhoSigma).last<kSeedSize>();
  // rho shares a hash output with the secret sigma, and SampleNtt's rejection loop branches on it,
  // so it is marked before the matrix is expanded.
  Declassify(rho.data(), rho.size());  // rho is published as part of ek

  std::uint8_t nonce = 0;
  // s takes nonces 0 to 3 and e takes 4 to 7; swapping these loops would change the key made from
  // a given seed.
  for (auto& poly : s) poly = SampleNoise(sigma, nonce);
  for (auto& poly : e) poly = SampleNoise(sigma, nonce);
  for (auto& poly : s) Ntt(poly);
  for (auto& poly : e) Ntt(poly);

  // t_hat = A_hat * s_hat + e_hat
  t = MatrixTimesVector(rho, s, false);
  for (std::size_t i = 0; i < kK; ++i) {
    AddInPlace(t[i], e[i]);
    ByteEncode(t[i], 12, ek.subspan(i * kPolyBytes, kPolyBytes));
    ByteEncode(s[i], 12, dk.subspan(i * kPolyBytes, kPolyBytes));
  }
  std::copy(rho.begin(), rho.end(), ek.begin() + kK * kPolyBytes);
}

void PkeEncrypt(std::span<const std::uint8_t, kEncapsulationKeySize> ek, std::span<const std::uint8_t, 32> m,
                Seed r, std::span<std::uint8_t, kCiphertextSize> ciphertext) {
  PolyVec tHat{}, y{}, u{};
  Poly v{}, noise{}, mu{};
  const WipeOnExit wipe(y, u, v, noise, mu);

  for (std::size_t i = 0; i < kK; ++i) tHat[i] = ByteDecode12(PolyBytesAt(ek, i));
  const auto rho = ek.last<kSeedSize>();

  std::uint8_t nonce = 0;
  for (auto& poly : y) poly = SampleNoise(r, nonce);
  for (auto& poly : y) Ntt(poly);

  // u = NTT^-1(A_hat^T * y_hat) + e1
  u = MatrixTimesVector(rho, y, true);
  for (std::size_t i = 0; i < kK; ++i) {
    InverseNtt(u[i]);
    // y used nonces 0 to 3, so e1 gets 4 to 7 here and e2 gets 8 below.
    noise = SampleNoise(r, nonce);
    AddInPlace(u[i], noise);
    CompressEncode(u[i], kDu, ciphertext.subspan(i * 32 * kDu, 32 * kDu));
  }

  // v = NTT^-1(t_hat^T * y_hat) + e2 + Decompress_1(m)
  v = InnerProductNtt(tHat, y);
  InverseNtt(v);
  noise = SampleNoise(r, nonce);
  AddInPlace(v, noise);
  // A clear message bit becomes the coefficient 0 and a set one 1665, about q/2, as far apart as
  // two values modulo q can be.
  mu = DecodeDecompress(m, 1);
  AddInPlace(v, mu);
  CompressEncode(v, kDv, ciphertext.subspan(kCiphertextUSize, 32 * kDv));
}

void PkeDecrypt(std::span<const std::uint8_t, kPkeSecretKeySize> dk,
                std::span<const std::uint8_t, kCiphertextSize> ciphertext, std::span<std::uint8_t, 32> m) {
  PolyVec sHat{}, uHat{};
  Poly sTimesU{}, w{};
  const WipeOnExit wipe(sHat, sTimesU, w);

  for (std::size_t i = 0; i < kK; ++i) {
    uHat[i] = DecodeDecompress(ciphertext.subspan(i * 32 * kDu, 32 * kDu), kDu);
    Ntt(uHat[i]);
    sHat[i] = ByteDecode12(PolyBytesAt(dk, i));
  }
  // w = v' - NTT^-1(s_hat^T * NTT(u'))
  sTimesU = InnerProductNtt(sHat, uHat);
  InverseNtt(sTimesU);
  w = DecodeDecompress(ciphertext.subspan(kCiphertextUSize, 32 * kDv), kDv);
  SubtractInPlace(w, sTimesU);
  // One-bit compression rounds to the nearer of 0 and q/2 modulo q, which drops the leftover
  // noise: 833 to 2496 give a set bit, other values a clear one.
  CompressEncode(w, 1, m);
}

}  // namespace crypto::mlkem
