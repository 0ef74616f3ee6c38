#pragma once
// Polynomials of R_q = Z_q[X]/(X^256 + 1), their number-theoretic transform (FIPS 203 section 4.3)
// and vectors of them.
#include <array>
#include <cstdint>

#include "platform/crypto/mlkem/Params.h"

namespace crypto::mlkem {

// Coefficients in [0, q). Whether a Poly holds the normal form or the NTT form is told by its name.
using Poly = std::array<std::uint16_t, kN>;
using PolyVec = std::array<Poly, kK>;

// Algorithm 9: normal form to NTT form, in place.
void Ntt(Poly& f);
// Algorithm 10: NTT form to normal form, in place.
void InverseNtt(Poly& f);
// Algorithm 11: acc += f * g for f, g in NTT form.
void MultiplyNttsAccumulate(Poly& acc, const Poly& f, const Poly& g);

void AddInPlace(Poly& acc, const Poly& f);
void SubtractInPlace(Poly& acc, const Poly& f);  // acc -= f

// The inner product sum of a[i] * b[i] over NTT forms.
Poly InnerProductNtt(const PolyVec& a, const PolyVec& b);

}  // namespace crypto::mlkem
