/*
 * Moves polynomials between normal and NTT form and does arithmetic on them, relying on
 * coefficients in [0, q) and keeping them there. The twiddle tables are computed at compile time,
 * so the slow power loop and its % cost nothing at run time. Products need both operands in NTT
 * form; sums work in either form as long as both sides share it.
 */
#include "platform/crypto/mlkem/Poly.h"

#include "platform/crypto/mlkem/Field.h"

namespace crypto::mlkem {
namespace {

// 17 is the primitive 256-th root of unity modulo q that FIPS 203 fixes.
constexpr std::uint32_t kZeta = 17;

// Reverses the low seven bits: 1 becomes 64 and 6 becomes 48.
constexpr std::uint32_t BitReverse7(std::uint32_t i) {
  std::uint32_t r = 0;
  for (int bit = 0; bit < 7; ++bit) r |= ((i >> bit) & 1u) << (6 - bit);
  return r;
}

constexpr std::uint16_t PowerMod(std::uint32_t base, std::uint32_t exponent) {
  std::uint32_t result = 1;
  for (std::uint32_t i = 0; i < exponent; ++i) result = result * base % kQ;
  return static_cast<std::uint16_t>(result);
}

// zeta^BitRev7(i), the twiddle factors of the transform's layers.
constexpr auto kZetas = [] {
  std::array<std::uint16_t, 128> z{};
  for (std::uint32_t i = 0; i < 128; ++i) z[i] = PowerMod(kZeta, BitReverse7(i));
  return z;
}();

// zeta^(2 BitRev7(i) + 1), the moduli X^2 - gamma of the 128 degree-one factors.
constexpr auto kGammas = [] {
  std::array<std::uint16_t, 128> g{};
  for (std::uint32_t i = 0; i < 128; ++i) g[i] = PowerMod(kZeta, 2 * BitReverse7(i) + 1);
  return g;
}();

// 128^-1 mod q, the scaling that ends the inverse transform.
constexpr std::uint16_t kInverse128 = 3303;
static_assert(128 * kInverse128 % kQ == 1);

}  // namespace

void Ntt(Poly& f) {
  std::size_t k = 1;
  for (std::size_t len = 128; len >= 2; len /= 2) {
    for (std::size_t start = 0; start < kN; start += 2 * len) {
      const std::uint16_t zeta = kZetas[k++];
      for (std::size_t j = start; j < start + len; ++j) {
        const std::uint16_t t = MulMod(zeta, f[j + len]);
        // f[j] must still hold its old value here, so the sum is written after the difference.
        f[j + len] = SubMod(f[j], t);
        f[j] = AddMod(f[j], t);
      }
    }
  }
}

void InverseNtt(Poly& f) {
  std::size_t k = 127;
  for (std::size_t len = 2; len <= 128; len *= 2) {
    for (std::size_t start = 0; start < kN; start += 2 * len) {
      // Reading the table backwards gives the negated inverse of the forward factor: the first
      // pair block used 17^1 going in and uses 17^127 = -17^-1 here. Subtracting t from f[j +
      // len], not the reverse, cancels that sign.
      const std::uint16_t zeta = kZetas[k--];
      for (std::size_t j = start; j < start + len; ++j) {
        const std::uint16_t t = f[j];
        f[j] = AddMod(t, f[j + len]);
        f[j + len] = MulMod(zeta, SubMod(f[j + len], t));
      }
    }
  }
  // Each of the seven layers doubled the values, a factor of 2^7 = 128 in all.
  for (auto& c : f) c = MulMod(c, kInverse128);
}

void MultiplyNttsAccumulate(Poly& acc, const Poly& f, const Poly& g) {
  // Algorithm 12 on each pair: (a0 + a1 X)(b0 + b1 X) mod (X^2 - gamma).
  for (std::size_t i = 0; i < kN / 2; ++i) {
    const std::uint32_t a0 = f[2 * i], a1 = f[2 * i + 1];
    const std::uint32_t b0 = g[2 * i], b1 = g[2 * i + 1];
    // a1 * b1 is reduced before gamma comes in, as three factors near q would overflow 32 bits.
    // The unreduced sum for c1 is at most 2 * 3328^2 = 22151168, below Reduce's limit of 2^26.
    const std::uint16_t c0 = Reduce(a0 * b0 + std::uint32_t{MulMod(Reduce(a1 * b1), kGammas[i])});
    const std::uint16_t c1 = Reduce(a0 * b1 + a1 * b0);
    acc[2 * i] = AddMod(acc[2 * i], c0);
    acc[2 * i + 1] = AddMod(acc[2 * i + 1], c1);
  }
}

void AddInPlace(Poly& acc, const Poly& f) {
  for (std::size_t i = 0; i < kN; ++i) acc[i] = AddMod(acc[i], f[i]);
}

void SubtractInPlace(Poly& acc, const Poly& f) {
  for (std::size_t i = 0; i < kN; ++i) acc[i] = SubMod(acc[i], f[i]);
}

Poly InnerProductNtt(const PolyVec& a, const PolyVec& b) {
  Poly sum{};
  for (std::size_t i = 0; i < kK; ++i) MultiplyNttsAccumulate(sum, a[i], b[i]);
  return sum;
}

}  // namespace crypto::mlkem
