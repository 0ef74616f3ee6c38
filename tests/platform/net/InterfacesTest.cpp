// Runs in its own network namespace: only the interfaces the test makes are there.
#include "platform/net/Interfaces.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>

#include "platform/exec/Exec.h"

namespace {

const net::NetworkInterface* Find(const std::vector<net::NetworkInterface>& list, const std::string& name) {
  const auto it = std::find_if(list.begin(), list.end(), [&](const auto& i) { return i.name == name; });
  return it == list.end() ? nullptr : &*it;
}

}  // namespace

TEST(Interfaces, LoopbackHasNoHardwareAddress) {
  const auto list = net::ListInterfaces();
  ASSERT_TRUE(list) << list.error().Message();
  const auto* lo = Find(*list, "lo");
  ASSERT_NE(lo, nullptr);
  EXPECT_TRUE(lo->flags & IFF_LOOPBACK);
  EXPECT_TRUE(lo->flags & IFF_UP);
  EXPECT_TRUE(lo->hardwareAddress.empty());
}

TEST(Interfaces, EveryInterfaceInIndexOrderWithItsAddressUpOrDown) {
  ASSERT_TRUE(exec::Run({"ip", "link", "add", "en0", "address", "02:ab:cd:ef:00:0a", "type", "veth", "peer", "name",
                         "en1", "address", "02:AB:CD:EF:00:0B"}));
  ASSERT_TRUE(exec::Run({"ip", "link", "set", "en1", "up"}));
  const auto list = net::ListInterfaces();
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_TRUE(std::is_sorted(list->begin(), list->end(), [](const auto& a, const auto& b) { return a.index < b.index; }));
  const auto* en0 = Find(*list, "en0");
  const auto* en1 = Find(*list, "en1");
  ASSERT_TRUE(en0 && en1);
  EXPECT_EQ(en0->index, if_nametoindex("en0"));
  EXPECT_EQ(net::FormatHardwareAddress(en0->hardwareAddress), "02:ab:cd:ef:00:0a");
  EXPECT_EQ(net::FormatHardwareAddress(en1->hardwareAddress), "02:ab:cd:ef:00:0b");
  EXPECT_FALSE(en0->flags & IFF_UP);
}

TEST(Interfaces, HardwareAddressText) {
  EXPECT_EQ(net::FormatHardwareAddress({0x00, 0x1c, 0x42, 0xff, 0x0a, 0x9b}), "00:1c:42:ff:0a:9b");
  EXPECT_EQ(net::FormatHardwareAddress({}), "");
}
