// The building blocks under ML-KEM-1024, each against a plain reference computed differently.
#include <gtest/gtest.h>

#include <random>

#include "platform/crypto/mlkem/Encoding.h"
#include "platform/crypto/mlkem/Field.h"
#include "platform/crypto/mlkem/Poly.h"
#include "platform/crypto/mlkem/Sampling.h"

namespace {

using crypto::mlkem::kN;
using crypto::mlkem::kQ;
using crypto::mlkem::Poly;

constexpr unsigned kCompressionWidths[] = {1, 4, 5, 10, 11};

Poly RandomPoly(std::mt19937& rng) {
  std::uniform_int_distribution<int> coefficient(0, kQ - 1);
  Poly f{};
  for (auto& c : f) c = static_cast<std::uint16_t>(coefficient(rng));
  return f;
}

// Schoolbook product in Z_q[X]/(X^256 + 1).
Poly NegacyclicProduct(const Poly& f, const Poly& g) {
  std::array<std::int64_t, kN> sum{};
  for (std::size_t i = 0; i < kN; ++i) {
    for (std::size_t j = 0; j < kN; ++j) {
      const std::int64_t term = std::int64_t{f[i]} * g[j];
      if (i + j < kN) sum[i + j] += term;
      else sum[i + j - kN] -= term;
    }
  }
  Poly out{};
  for (std::size_t i = 0; i < kN; ++i) out[i] = static_cast<std::uint16_t>(((sum[i] % kQ) + kQ) % kQ);
  return out;
}

TEST(MlKemField, ReduceAgreesWithRemainderOverItsRange) {
  for (std::uint32_t x = 0; x < (1u << 26); x += 997) EXPECT_EQ(crypto::mlkem::Reduce(x), x % kQ) << x;
  for (const std::uint32_t x : {0u, kQ - 1u, 1u * kQ, 2u * kQ - 1, 2u * kQ, (1u << 26) - 1}) {
    EXPECT_EQ(crypto::mlkem::Reduce(x), x % kQ) << x;
  }
}

TEST(MlKemField, AddSubtractMultiplyModQ) {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> value(0, kQ - 1);
  for (int i = 0; i < 20000; ++i) {
    const auto a = static_cast<std::uint16_t>(value(rng)), b = static_cast<std::uint16_t>(value(rng));
    EXPECT_EQ(crypto::mlkem::AddMod(a, b), (a + b) % kQ);
    EXPECT_EQ(crypto::mlkem::SubMod(a, b), (a + kQ - b) % kQ);
    EXPECT_EQ(crypto::mlkem::MulMod(a, b), (std::uint32_t{a} * b) % kQ);
  }
}

TEST(MlKemEncoding, CompressIsRoundingOfScaledValue) {
  for (const unsigned d : kCompressionWidths) {
    for (std::uint32_t x = 0; x < kQ; ++x) {
      // round(2^d x / q) = floor((2^(d+1) x + q) / 2q), reduced mod 2^d.
      const std::uint32_t expected = (((x << (d + 1)) + kQ) / (2 * kQ)) % (1u << d);
      ASSERT_EQ(crypto::mlkem::Compress(static_cast<std::uint16_t>(x), d), expected) << "d=" << d << " x=" << x;
    }
  }
}

TEST(MlKemEncoding, DecompressThenCompressIsIdentityAndErrorIsBounded) {
  for (const unsigned d : kCompressionWidths) {
    for (std::uint32_t y = 0; y < (1u << d); ++y) {
      const auto x = crypto::mlkem::Decompress(static_cast<std::uint16_t>(y), d);
      ASSERT_LT(x, kQ);
      ASSERT_EQ(crypto::mlkem::Compress(x, d), y) << "d=" << d << " y=" << y;
    }
    // |Decompress(Compress(x)) - x| mod q is at most round(q / 2^(d+1)).
    const std::int32_t bound = static_cast<std::int32_t>((kQ + (1u << d)) >> (d + 1));
    for (std::uint32_t x = 0; x < kQ; ++x) {
      const std::int32_t back = crypto::mlkem::Decompress(crypto::mlkem::Compress(static_cast<std::uint16_t>(x), d), d);
      std::int32_t error = (back - static_cast<std::int32_t>(x) + kQ) % kQ;
      error = std::min<std::int32_t>(error, kQ - error);
      ASSERT_LE(error, bound) << "d=" << d << " x=" << x;
    }
  }
}

TEST(MlKemEncoding, ByteEncodeAndDecodeAreInverse) {
  std::mt19937 rng(2);
  for (const unsigned d : {1u, 4u, 5u, 10u, 11u, 12u}) {
    Poly f{};
    std::uniform_int_distribution<int> value(0, static_cast<int>(std::min<std::uint32_t>(1u << d, kQ)) - 1);
    for (auto& c : f) c = static_cast<std::uint16_t>(value(rng));
    std::vector<std::uint8_t> bytes(32 * d);
    crypto::mlkem::ByteEncode(f, d, bytes);
    EXPECT_EQ(crypto::mlkem::ByteDecodeRaw(bytes, d), f) << d;
  }
  // Bits run little-endian: coefficient 0 holds the lowest bits of byte 0.
  std::vector<std::uint8_t> bytes(32 * 12, 0);
  bytes[0] = 0xab;
  bytes[1] = 0xcd;
  bytes[2] = 0xef;
  const Poly f = crypto::mlkem::ByteDecodeRaw(bytes, 12);
  EXPECT_EQ(f[0], 0xdab);
  EXPECT_EQ(f[1], 0xefc);
  EXPECT_EQ(crypto::mlkem::ByteDecode12(bytes)[0], 0xdab - kQ);
}

TEST(MlKemNtt, InverseUndoesForwardAndProductsMatchSchoolbook) {
  std::mt19937 rng(3);
  for (int round = 0; round < 4; ++round) {
    const Poly f = RandomPoly(rng), g = RandomPoly(rng);
    Poly fHat = f, gHat = g;
    crypto::mlkem::Ntt(fHat);
    crypto::mlkem::Ntt(gHat);
    Poly back = fHat;
    crypto::mlkem::InverseNtt(back);
    EXPECT_EQ(back, f);

    Poly product{};
    crypto::mlkem::MultiplyNttsAccumulate(product, fHat, gHat);
    crypto::mlkem::InverseNtt(product);
    EXPECT_EQ(product, NegacyclicProduct(f, g));
  }
}

TEST(MlKemSampling, SampleNttIsTheSameWhateverTheFirstSqueeze) {
  std::array<std::uint8_t, 32> rho{};
  for (std::size_t i = 0; i < rho.size(); ++i) rho[i] = static_cast<std::uint8_t>(i * 7);
  const Poly reference = crypto::mlkem::SampleNtt(rho, 1, 2);
  for (const auto c : reference) EXPECT_LT(c, kQ);
  // Tiny first squeezes force the stream to be squeezed again, several times over.
  for (const std::size_t first : {3u, 4u, 168u, 500u}) {
    EXPECT_EQ(crypto::mlkem::SampleNtt(rho, 1, 2, first), reference) << first;
  }
  EXPECT_NE(crypto::mlkem::SampleNtt(rho, 2, 1), reference);  // column and row are not interchangeable
}

TEST(MlKemSampling, CenteredBinomialFromNibbles) {
  struct Case {
    std::uint8_t byte;
    std::uint16_t low, high;  // coefficients 0 and 1
  };
  // Each nibble b0 b1 b2 b3 (lowest bit first) gives (b0 + b1) - (b2 + b3).
  const Case cases[] = {
      {0x00, 0, 0}, {0x03, 2, 0}, {0x0c, kQ - 2, 0}, {0x0f, 0, 0},
      {0x05, 0, 0}, {0x01, 1, 0}, {0x40, 0, kQ - 1}, {0x26, 0, 1},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 128> bytes{};
    bytes[0] = c.byte;
    const Poly f = crypto::mlkem::SamplePolyCbd2(bytes);
    EXPECT_EQ(f[0], c.low) << int{c.byte};
    EXPECT_EQ(f[1], c.high) << int{c.byte};
    for (std::size_t i = 2; i < kN; ++i) ASSERT_EQ(f[i], 0);
  }
}

}  // namespace
