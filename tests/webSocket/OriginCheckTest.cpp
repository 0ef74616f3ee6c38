#include "webSocket/OriginCheck.h"

#include <gtest/gtest.h>

TEST(CheckOrigin, AcceptsLocalPagesAndRefusesEverythingElse) {
  const struct {
    std::optional<std::string_view> origin;
    bool accepted;
  } cases[] = {
      {std::nullopt, true},
      {"file://", true},
      {"http://localhost", true},
      {"http://localhost:3000", true},
      {"https://127.0.0.1:8443", true},
      {"http://[::1]:5173", true},
      {"HTTP://LOCALHOST:80", true},
      {"null", false},  // sandboxed frames of any site
      {"", false},
      {"http://evil.example", false},
      {"http://localhost.evil.example", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://localhost@evil.example", false},
      {"http://evil.example@localhost", false},
      {"http://localhost/path", false},
      {"http://localhost:", false},
      {"http://localhost:abc", false},
      {"ws://localhost", false},
      {"file://evil.example", false},
      {"https://[::2]", false},
      {"http://[::1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webSocket::CheckOrigin(c.origin), c.accepted) << (c.origin ? *c.origin : "(none)");
  }
}
