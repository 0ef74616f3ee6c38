// route(8)'s answers as a Mac prints them, and the physical network found under the tunnel: pure
// readings, no host needed.
#include "wireguard/configure_vpn_routes/mac/RouteCommand.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include "wireguard/default_gateway/mac/PhysicalNetwork.h"

namespace {

namespace routes = configure_vpn_routes;

TEST(RouteFailure, TheKernelsRefusalIsTheErrorNamedByTheStepsLine) {
  const exec::Argv add = {"sudo", "route", "-n", "add", "default", "10.0.0.1"};
  const struct {
    const char* what;
    exec::Argv argv;
    exec::Outcome outcome;
    const char* failure;  // null: none
  } cases[] = {
      {"accepted", add, {.out = "add net default: gateway 10.0.0.1\n"}, nullptr},
      {"refused, exit 0", add,
       {.out = "add net default: gateway 10.0.0.1: File exists\n", .err = "route: writing to routing socket: File exists\n"},
       "add net default: gateway 10.0.0.1: File exists"},
      {"a delete of nothing", {"route", "-n", "delete", "-net", "0.0.0.0/1"},
       {.out = "delete net 0.0.0.0: not in table\n", .err = "route: writing to routing socket: not in table\n"},
       "delete net 0.0.0.0: not in table"},
      {"the reason on standard error alone", {"sudo", "-n", "route", "change", "default", "10.0.0.1"},
       {.err = "route: writing to routing socket: Network is unreachable\n"},
       "route: writing to routing socket: Network is unreachable"},
      {"the exit status first", add, {.err = "route: must be root to alter routing table\n", .failure = base::Error("exit status 77")},
       "exit status 77"},
      {"a get reports a missing route the same way, and is no change", {"route", "-n", "get", "default"},
       {.err = "route: writing to routing socket: not in table\n"}, nullptr},
      {"another program's text is never read", {"sudo", "ifconfig", "utun4", "up"},
       {.err = "route: writing to routing socket: File exists\n"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto failure = routes::RouteFailure(c.argv, c.outcome);
    if (c.failure == nullptr) {
      EXPECT_FALSE(failure) << failure->Message();
    } else {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->Message(), c.failure);
    }
  }
  EXPECT_TRUE(routes::FileExists(base::Error("add net default: gateway 10.0.0.1: File exists")));
  EXPECT_TRUE(routes::NotInTable(base::Error("delete net 0.0.0.0: not in table")));
}

net::NetworkInterface Link(const std::string& name, unsigned flags, std::vector<net::Ipv4Address> ipv4) {
  return {.index = 0, .name = name, .flags = flags, .hardwareAddress = {}, .ipv4 = std::move(ipv4)};
}

TEST(PhysicalNetworkUnder, TheRecordedNetworkStaysWhileItIsThereAndNothingComesBeforeIt) {
  using default_gateway::DefaultRoute;
  using default_gateway::PhysicalRoute;
  const std::vector<utils::NetworkService> docked = {{"Wi-Fi", "en0", "Wi-Fi"}, {"Ethernet", "en1", "Ethernet"}};
  const std::vector<utils::NetworkService> ethernetFirst = {{"Ethernet", "en1", "Ethernet"}, {"Wi-Fi", "en0", "Wi-Fi"}};
  const DefaultRoute en1Scoped{.gateway = "192.168.2.1", .flags = "UGScIg", .interfaceName = "en1"};
  const DefaultRoute en0Primary{.gateway = "192.168.1.1", .flags = "UGScg", .interfaceName = "en0"};
  const DefaultRoute en1Primary{.gateway = "192.168.2.1", .flags = "UGScg", .interfaceName = "en1"};
  const DefaultRoute tunnel{.gateway = "utun4", .flags = "UScg", .interfaceName = "utun4"};
  const PhysicalRoute wifi{"192.168.1.1", "en0"};
  constexpr unsigned kUp = IFF_UP | IFF_RUNNING;
  const net::Ipv4Address onWifi{0xC0A80102, 0xFFFFFF00};  // 192.168.1.2/24
  const net::Ipv4Address elsewhere{0x0A000002, 0xFF000000};  // 10.0.0.2/8
  const struct {
    const char* what;
    std::vector<utils::NetworkService> services;
    std::vector<DefaultRoute> routes;
    std::vector<net::NetworkInterface> interfaces;
    std::optional<PhysicalRoute> expected;
    PhysicalRoute recorded = {"192.168.1.1", "en0"};
  } cases[] = {
      {"docked: Wi-Fi's default taken, Ethernet scoped after it", docked, {tunnel, en1Scoped},
       {Link("en0", kUp, {onWifi})}, wifi},
      {"configd re-applied Wi-Fi's default", docked, {en0Primary, en1Scoped}, {Link("en0", kUp, {onWifi})}, wifi},
      {"Wi-Fi's link down", docked, {tunnel, en1Primary}, {Link("en0", IFF_UP, {onWifi})},
       PhysicalRoute{"192.168.2.1", "en1"}},
      {"Wi-Fi on another network", docked, {tunnel, en1Scoped}, {Link("en0", kUp, {elsewhere})},
       PhysicalRoute{"192.168.2.1", "en1"}},
      {"Ethernet before Wi-Fi in service order", ethernetFirst, {tunnel, en1Primary}, {Link("en0", kUp, {onWifi})},
       PhysicalRoute{"192.168.2.1", "en1"}},
      {"no network at all", docked, {tunnel}, {Link("en0", 0, {})}, std::nullopt},
      {"a PPPoE line's ppp0, recorded", {{"DSL", "en0", "PPPoE"}}, {tunnel},
       {Link("ppp0", kUp, {{0x0A000002, 0xFFFFFF00}})}, PhysicalRoute{"10.0.0.1", "ppp0"}, {"10.0.0.1", "ppp0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(default_gateway::PhysicalNetworkUnder(c.services, c.routes, c.recorded, c.interfaces), c.expected);
  }
}

}  // namespace
