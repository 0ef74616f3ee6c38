#include "platform/crypto/Hkdf.h"

#include <gtest/gtest.h>

#include <string_view>

#include "platform/crypto/Hex.h"

namespace {

using testsupport::Counting;
using testsupport::FromHex;
using testsupport::ToHex;

std::vector<std::uint8_t> Ascii(std::string_view text) { return {text.begin(), text.end()}; }

struct HkdfCase {
  const char* name;
  std::vector<std::uint8_t> ikm, salt, info;
  std::size_t length;
  const char* prk;
  const char* okm;
};

// RFC 5869 appendix A, the three SHA-256 test cases.
const HkdfCase kRfc5869Cases[] = {
    {"A.1 basic", std::vector<std::uint8_t>(22, 0x0b), Counting(0x00, 13), Counting(0xf0, 10), 42,
     "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
     "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
    {"A.2 longer inputs and outputs", Counting(0x00, 80), Counting(0x60, 80), Counting(0xb0, 80), 82,
     "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
     "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09"
     "da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
    {"A.3 empty salt and info", std::vector<std::uint8_t>(22, 0x0b), {}, {}, 42,
     "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
     "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
};

TEST(Hkdf, Rfc5869Sha256TestCases) {
  for (const auto& c : kRfc5869Cases) {
    SCOPED_TRACE(c.name);
    const auto prk = crypto::HkdfExtract(c.salt, c.ikm);
    EXPECT_EQ(ToHex(prk.Span()), c.prk);
    const auto expanded = crypto::HkdfExpand(prk.Span(), c.info, c.length);
    ASSERT_TRUE(expanded.has_value());
    EXPECT_EQ(ToHex(*expanded), c.okm);
    const auto okm = crypto::HKDF(c.ikm, c.salt, c.info, c.length);
    ASSERT_TRUE(okm.has_value());
    EXPECT_EQ(ToHex(*okm), c.okm);
  }
}

TEST(Hkdf, ShorterOutputIsAPrefixOfLonger) {
  const auto& c = kRfc5869Cases[1];
  for (const std::size_t length : {0u, 1u, 31u, 32u, 33u, 64u}) {
    const auto okm = crypto::HKDF(c.ikm, c.salt, c.info, length);
    ASSERT_TRUE(okm.has_value());
    EXPECT_EQ(ToHex(*okm), std::string(c.okm).substr(0, 2 * length)) << length;
  }
}

TEST(Hkdf, OutputLimitIs255Blocks) {
  const auto& c = kRfc5869Cases[0];
  const auto longest = crypto::HKDF(c.ikm, c.salt, c.info, crypto::kHkdfMaxOutput);
  ASSERT_TRUE(longest.has_value());
  EXPECT_EQ(longest->size(), 255u * 32u);
  // Blocks past the first depend on their counter: no two of the 255 repeat.
  EXPECT_NE(ToHex(std::span(*longest).subspan(0, 32)), ToHex(std::span(*longest).subspan(254 * 32, 32)));

  const auto tooLong = crypto::HKDF(c.ikm, c.salt, c.info, crypto::kHkdfMaxOutput + 1);
  ASSERT_FALSE(tooLong.has_value());
  EXPECT_EQ(tooLong.error().Message(), "hkdf: output length 8161 exceeds 8160");
}

TEST(HmacSha256, Rfc4231TestCase2) {
  const auto mac = crypto::HmacSha256(Ascii("Jefe"), {Ascii("what do ya want for nothing?")});
  EXPECT_EQ(ToHex(mac.Span()), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(HmacSha256, MessagePartsAreConcatenated) {
  const auto whole = crypto::HmacSha256(Ascii("Jefe"), {Ascii("what do ya want for nothing?")});
  const auto parts = crypto::HmacSha256(Ascii("Jefe"), {Ascii("what do ya "), {}, Ascii("want for nothing?")});
  EXPECT_EQ(ToHex(parts.Span()), ToHex(whole.Span()));
}

}  // namespace
