#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>

#include "platform/wg/AllowedIps.h"

namespace wg {
namespace {

std::vector<std::uint8_t> Addr(const char* text) {
  std::uint8_t buf[16];
  if (inet_pton(AF_INET, text, buf) == 1) return {buf, buf + 4};
  EXPECT_EQ(inet_pton(AF_INET6, text, buf), 1) << text;
  return {buf, buf + 16};
}

struct Table : testing::Test {
  int a = 0, b = 0, c = 0;  // stand-ins for peers
  AllowedIps<int> table;
  void Add(const char* prefix, int* value) { table.Insert(*IpPrefix::Parse(prefix), value); }
  int* Find(const char* address) { return table.Lookup(Addr(address)); }
  std::vector<std::string> PrefixesOf(int* value) {
    std::vector<std::string> out;
    for (const IpPrefix& p : table.PrefixesOf(value)) out.push_back(p.ToString());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Table, MostSpecificNetworkWins) {
  Add("0.0.0.0/0", &a);
  Add("10.0.0.0/8", &b);
  Add("10.1.2.0/24", &c);
  Add("10.1.2.128/25", &a);
  const std::pair<const char*, int*> cases[] = {
      {"8.8.8.8", &a},      {"10.9.9.9", &b},     {"10.1.2.3", &c},
      {"10.1.2.200", &a},   {"10.1.3.1", &b},     {"11.0.0.1", &a},
  };
  for (auto [address, expected] : cases) EXPECT_EQ(Find(address), expected) << address;
}

TEST_F(Table, FamiliesAreSeparateAndHostRoutesWork) {
  Add("::/0", &a);
  Add("fd00::/8", &b);
  Add("fd00::1/128", &c);
  Add("192.168.1.1/32", &c);
  EXPECT_EQ(Find("2001:db8::1"), &a);
  EXPECT_EQ(Find("fd00::2"), &b);
  EXPECT_EQ(Find("fd00::1"), &c);
  EXPECT_EQ(Find("192.168.1.1"), &c);
  EXPECT_EQ(Find("192.168.1.2"), nullptr) << "no IPv4 default";
}

TEST_F(Table, SiblingsSplitUnderABranch) {
  Add("10.0.0.0/24", &a);
  Add("10.0.1.0/24", &b);
  Add("10.0.0.0/16", &c);  // holds both, inserted after them
  EXPECT_EQ(Find("10.0.0.9"), &a);
  EXPECT_EQ(Find("10.0.1.9"), &b);
  EXPECT_EQ(Find("10.0.2.9"), &c);
  EXPECT_EQ(Find("10.1.0.1"), nullptr);
}

TEST_F(Table, ANetworkBelongsToOnePeer) {
  Add("10.0.0.0/8", &a);
  Add("10.0.0.0/8", &b);
  EXPECT_EQ(Find("10.2.3.4"), &b);
  EXPECT_TRUE(PrefixesOf(&a).empty());
  EXPECT_EQ(PrefixesOf(&b), std::vector<std::string>{"10.0.0.0/8"});
}

TEST_F(Table, RemovingAPeerKeepsTheOthers) {
  Add("10.0.0.0/24", &a);
  Add("10.0.1.0/24", &b);
  Add("10.0.0.0/16", &a);
  Add("10.0.0.128/25", &c);
  Add("fd00::/64", &a);
  table.RemoveValue(&a);
  EXPECT_EQ(Find("10.0.0.9"), nullptr);
  EXPECT_EQ(Find("10.0.1.9"), &b);
  EXPECT_EQ(Find("10.0.0.200"), &c);
  EXPECT_EQ(Find("fd00::1"), nullptr);
  EXPECT_TRUE(PrefixesOf(&a).empty());
  Add("10.0.0.0/24", &a);  // the trie stays usable after compaction
  EXPECT_EQ(Find("10.0.0.9"), &a);
  EXPECT_EQ(Find("10.0.0.200"), &c);
}

TEST_F(Table, ListsNetworksWithHostBitsCleared) {
  Add("10.1.2.3/8", &a);
  Add("fd12:3456::7/32", &a);
  Add("1.2.3.4/32", &a);
  EXPECT_EQ(PrefixesOf(&a), (std::vector<std::string>{"1.2.3.4/32", "10.0.0.0/8", "fd12:3456::/32"}));
}

}  // namespace
}  // namespace wg
