// Parsing and printing of the UAPI's value forms: endpoints, networks, keys.
#include <gtest/gtest.h>

#include "platform/wg/Endpoint.h"
#include "platform/wg/IpPrefix.h"
#include "platform/wg/KeyText.h"

namespace wg {
namespace {

TEST(Endpoint, ParsesIpLiteralsWithPortsOnly) {
  const std::pair<const char*, const char*> good[] = {
      {"1.2.3.4:51820", "1.2.3.4:51820"},
      {"[::1]:0", "[::1]:0"},
      {"[fe80::1:2]:65535", "[fe80::1:2]:65535"},
      {"[::ffff:10.0.0.1]:5", "10.0.0.1:5"},  // mapped addresses become IPv4
  };
  for (auto [text, printed] : good) {
    const auto e = Endpoint::Parse(text);
    ASSERT_TRUE(e.has_value()) << text;
    EXPECT_EQ(e->ToString(), printed);
  }
  for (const char* bad : {"", "1.2.3.4", "1.2.3.4:", "1.2.3.4:65536", "1.2.3.4:-1", "example.com:51820",
                          "::1:51820", "[::1]51820", "[::1]", "1.2.3:80", "1.2.3.4:80x"}) {
    EXPECT_FALSE(Endpoint::Parse(bad).has_value()) << bad;
  }
}

TEST(Endpoint, ComparesAddressAndPort) {
  EXPECT_EQ(*Endpoint::Parse("1.2.3.4:5"), *Endpoint::Parse("1.2.3.4:5"));
  EXPECT_FALSE(*Endpoint::Parse("1.2.3.4:5") == *Endpoint::Parse("1.2.3.4:6"));
  EXPECT_FALSE(*Endpoint::Parse("1.2.3.4:5") == *Endpoint::Parse("1.2.3.5:5"));
  EXPECT_FALSE(*Endpoint::Parse("0.0.0.0:5") == *Endpoint::Parse("[::]:5"));
}

TEST(IpPrefix, ParsesNetworksAndClearsHostBits) {
  const std::pair<const char*, const char*> good[] = {
      {"0.0.0.0/0", "0.0.0.0/0"},   {"10.1.2.3/8", "10.0.0.0/8"}, {"10.1.2.3/32", "10.1.2.3/32"},
      {"10.1.255.3/17", "10.1.128.0/17"}, {"::/0", "::/0"},     {"fd00::abcd/120", "fd00::ab00/120"},
  };
  for (auto [text, printed] : good) {
    const auto p = IpPrefix::Parse(text);
    ASSERT_TRUE(p.has_value()) << text;
    EXPECT_EQ(p->ToString(), printed);
  }
  for (const char* bad : {"10.0.0.0", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0/8", "x/8", "10.0.0.0/8/8",
                          "10.0.0.0/ 8", "10.0.0.0/-1"}) {
    EXPECT_FALSE(IpPrefix::Parse(bad).has_value()) << bad;
  }
}

TEST(KeyText, HexRoundTripsAndRejectsOtherLengths) {
  Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7);
  const std::string hex = KeyToHex(key);
  EXPECT_EQ(hex.substr(0, 8), "00070e15");
  EXPECT_EQ(KeyFromHex(hex), key);
  EXPECT_EQ(KeyFromHex("00070E15" + hex.substr(8)), key) << "upper case is fine";
  EXPECT_FALSE(KeyFromHex(hex.substr(2)).has_value());
  EXPECT_FALSE(KeyFromHex(hex + "00").has_value());
  EXPECT_FALSE(KeyFromHex("zz" + hex.substr(2)).has_value());
  EXPECT_FALSE(KeyFromHex("").has_value());
}

TEST(KeyText, Base64AndPeerLabel) {
  Key key{};
  key.fill(0xff);
  EXPECT_EQ(KeyToBase64(key), "//////////////////////////////////////////8=");
  Key zero{};
  EXPECT_EQ(KeyToBase64(zero), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  key[0] = 0x04;
  EXPECT_EQ(PeerLabel(key), "peer(BP//…///8)");
}

}  // namespace
}  // namespace wg
