#include "platform/base/GoFormat.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(GoFormat, Duration) {
  const struct {
    std::chrono::nanoseconds in;
    const char* want;
  } cases[] = {
      {0ns, "0s"},          {1ns, "1ns"},         {1500ns, "1.5µs"},     {1500us, "1.5ms"},
      {2s, "2s"},           {90s, "1m30s"},       {3600s, "1h0m0s"},     {3723500ms, "1h2m3.5s"},
      {-2s, "-2s"},         {999ms, "999ms"},     {1001ms, "1.001s"},    {12345678ns, "12.345678ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::FormatDuration(c.in), c.want) << c.in.count();
}

TEST(GoFormat, Quote) {
  EXPECT_EQ(base::Quote("plain"), "\"plain\"");
  EXPECT_EQ(base::Quote("a\"b\\c\n\t"), "\"a\\\"b\\\\c\\n\\t\"");
  EXPECT_EQ(base::Quote(std::string("\x01\x7f", 2)), "\"\\x01\\x7f\"");
  EXPECT_EQ(base::Quote("✅ ok"), "\"✅ ok\"");
  EXPECT_EQ(base::Quote("\xff"), "\"\\xff\"");  // invalid UTF-8 byte
}

TEST(GoFormat, ListAndRecord) {
  EXPECT_EQ(base::FormatList({}), "[]");
  EXPECT_EQ(base::FormatList({"a", "b"}), "[a b]");
  EXPECT_EQ(base::FormatRecord({{"Name", "x"}, {"Value", ""}}), "{Name:x Value:}");
}
