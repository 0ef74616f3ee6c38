#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/Base64.h"
#include "platform/base/Hex.h"

namespace {

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(Base64, Rfc4648VectorsBothWays) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base::Base64Encode(Bytes(plain)), encoded);
    const auto decoded = base::Base64Decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(*decoded, Bytes(plain));
  }
  const std::vector<std::uint8_t> high = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(base::Base64Encode(high), "+/+/");
  EXPECT_EQ(base::Base64Decode("+/+/").value(), high);
  EXPECT_EQ(base::Base64Decode("Zm9v\r\nYmFy").value(), Bytes("foobar"));
}

TEST(Base64, MalformedInputNamesTheByte) {
  const std::pair<const char*, const char*> cases[] = {
      {"Zm9v!", "illegal base64 data at input byte 4"},  {"Zm9", "illegal base64 data at input byte 3"},
      {"Zg", "illegal base64 data at input byte 2"},     {"Z===", "illegal base64 data at input byte 1"},
      {"Zg=a", "illegal base64 data at input byte 3"},   {"Zg==Zg==", "illegal base64 data at input byte 4"},
      {"Zm9-", "illegal base64 data at input byte 3"},   {"Zm 9v", "illegal base64 data at input byte 2"},
  };
  for (const auto& [text, error] : cases) {
    const auto decoded = base::Base64Decode(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error().Message(), error) << text;
  }
}

TEST(Hex, LowerCaseHighNibbleFirst) {
  EXPECT_EQ(base::HexEncode(std::vector<std::uint8_t>{0x00, 0x0f, 0xa5, 0xff}), "000fa5ff");
  EXPECT_EQ(base::HexEncode(std::vector<std::uint8_t>{}), "");
}
