#include "platform/base/Atoi.h"

#include <gtest/gtest.h>

namespace {

TEST(Atoi, ReadsExactlyADecimalNumberWithAnOptionalSign) {
  const std::pair<std::string, std::int64_t> accepted[] = {
      {"0", 0}, {"1234", 1234}, {"+7", 7}, {"-42", -42}, {"007", 7},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}};
  for (const auto& [text, value] : accepted) EXPECT_EQ(base::Atoi(text).value_or(-1), value) << text;

  const std::pair<std::string, std::string> refused[] = {
      {"", "strconv.Atoi: parsing \"\": invalid syntax"},
      {"1234\n", "strconv.Atoi: parsing \"1234\\n\": invalid syntax"},
      {" 1", "strconv.Atoi: parsing \" 1\": invalid syntax"},
      {"+", "strconv.Atoi: parsing \"+\": invalid syntax"},
      {"--1", "strconv.Atoi: parsing \"--1\": invalid syntax"},
      {"0x10", "strconv.Atoi: parsing \"0x10\": invalid syntax"},
      {"9223372036854775808", "strconv.Atoi: parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", "strconv.Atoi: parsing \"-9223372036854775809\": value out of range"},
  };
  for (const auto& [text, message] : refused) {
    const auto parsed = base::Atoi(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().Message(), message);
  }
}

}  // namespace
