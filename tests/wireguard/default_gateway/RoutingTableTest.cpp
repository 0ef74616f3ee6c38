// netstat's IPv4 table as real Macs printed it, read by the names of its header's columns.
#include "wireguard/default_gateway/mac/RoutingTable.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using default_gateway::DefaultRoute;
using default_gateway::PppInterfaces;

std::vector<std::string> Shown(const std::vector<DefaultRoute>& routes) {
  std::vector<std::string> shown;
  for (const auto& r : routes) {
    shown.push_back(r.gateway + " " + r.flags + " " + r.interfaceName + (r.Scoped() ? " scoped" : "") +
                    (r.Physical(PppInterfaces::kVpn) ? " physical" : ""));
  }
  return shown;
}

TEST(ParseDefaultRoutes, ReadsEveryReleasesLayoutByItsColumnNames) {
  const struct {
    const char* shape;
    std::string netstat;
    std::vector<std::string> defaults;
  } cases[] = {
      {"10.13 with Refs and Use between Flags and Netif",
       "Routing tables\n\nInternet:\n"
       "Destination        Gateway            Flags        Refs      Use   Netif Expire\n"
       "default            172.16.16.1        UGSc           48        0     en0\n"
       "127                127.0.0.1          UCS             0        0     lo0\n",
       {"172.16.16.1 UGSc en0 physical"}},
      {"11.3 and 12",
       "Routing tables\n\nInternet:\n"
       "Destination        Gateway            Flags        Netif Expire\n"
       "default            192.168.0.1        UGScg          en0       \n"
       "default            192.168.2.1        UGScIg         en1       \n",
       {"192.168.0.1 UGScg en0 physical", "192.168.2.1 UGScIg en1 scoped physical"}},
      {"13.4.1: another VPN's utun first, the physical network scoped after it, an expired mark",
       "Routing tables\n\nInternet:\n"
       "Destination        Gateway            Flags           Netif Expire\n"
       "default            link#18            UCSg            utun3\n"
       "default            172.20.10.1        UGScIg            en0\n"
       "8.8.8.8            link#18            UHW3Ig          utun3     11\n"
       "169.254            link#11            UCS               en0      !\n",
       {"link#18 UCSg utun3", "172.20.10.1 UGScIg en0 scoped physical"}},
      {"a bridge's scoped link default with '!' last, an IPv4 gateway on a tunnel",
       "Internet:\n"
       "Destination        Gateway            Flags               Netif Expire\n"
       "default            172.20.12.27       UGSc                utun2       \n"
       "default            link#24            UCSI              bridge1      !\n",
       {"172.20.12.27 UGSc utun2", "link#24 UCSI bridge1 scoped"}},
      {"a tunnel's -interface routes and a link-layer gateway",
       "Internet:\nDestination        Gateway            Flags        Netif Expire\n"
       "0/1                utun0              UScg         utun0\n"
       "default            link#25            UCSIg        utun0\n"
       "default            0:1b:21:3a:4f:c2   UHLWIir        en0\n",
       {"link#25 UCSIg utun0 scoped", "0:1b:21:3a:4f:c2 UHLWIir en0 scoped"}},
      {"the IPv6 table is not read",
       "Internet:\nDestination        Gateway            Flags        Netif Expire\n\nInternet6:\n"
       "Destination                             Gateway                                 Flags         Netif Expire\n"
       "default                                 fe80::%utun0                            UGcIg         utun0\n",
       {}},
      {"a line too short for the Netif column is passed over",
       "Destination        Gateway            Flags        Netif Expire\ndefault 192.168.1.1 UGSc\n", {}},
  };
  for (const auto& c : cases) {
    auto routes = default_gateway::ParseDefaultRoutes(c.netstat);
    ASSERT_TRUE(routes) << c.shape << ": " << routes.error().Message();
    EXPECT_EQ(Shown(*routes), c.defaults) << c.shape;
  }
}

TEST(ParseDefaultRoutes, AnOutputWithoutTheHeaderIsAnError) {
  for (const char* netstat : {"", "default 192.168.1.1 UGSc en0\n", "Destination Gateway Flags\n"}) {
    auto routes = default_gateway::ParseDefaultRoutes(netstat);
    ASSERT_FALSE(routes) << netstat;
    EXPECT_TRUE(routes.error().Message().starts_with("no routing table header in netstat output: ")) << netstat;
  }
}

TEST(IsVpnInterface, TunnelsOfEveryKindAndPppUnlessItIsAPppoeLink) {
  const struct {
    const char* name;
    bool vpn;             // when ppp is a VPN
    bool vpnBesidePppoe;  // when ppp is the PPPoE link
  } cases[] = {
      {"utun0", true, true}, {"utun12", true, true}, {"ipsec0", true, true}, {"ppp0", true, false},
      {"ppp1", true, false}, {"en0", false, false},  {"bridge1", false, false}, {"awdl0", false, false},
      {"llw0", false, false}, {"lo0", false, false}, {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(default_gateway::IsVpnInterface(c.name, PppInterfaces::kVpn), c.vpn) << c.name;
    EXPECT_EQ(default_gateway::IsVpnInterface(c.name, PppInterfaces::kPhysical), c.vpnBesidePppoe) << c.name;
    // A default through a router on it is physical exactly when it is no VPN's and no bridge's.
    const DefaultRoute route{.gateway = "10.0.0.1", .flags = "UGSc", .interfaceName = c.name};
    const bool bridge = std::string_view(c.name).starts_with("bridge");
    EXPECT_EQ(route.Physical(PppInterfaces::kVpn), !c.vpn && !bridge) << c.name;
    EXPECT_EQ(route.Physical(PppInterfaces::kPhysical), !c.vpnBesidePppoe && !bridge) << c.name;
  }
}

TEST(PppInterfacesOf, PhysicalOnlyWithAPppoeServiceAndNoVpnService) {
  using utils::NetworkService;
  const NetworkService wifi{"Wi-Fi", "en0", "Wi-Fi"};
  const NetworkService pppoe{"DSL", "en0", "PPPoE"};  // renamed: the port tells, not the name
  const struct {
    const char* what;
    std::vector<NetworkService> services;
    PppInterfaces expected;
  } cases[] = {
      {"a PPPoE service", {wifi, pppoe}, PppInterfaces::kPhysical},
      {"only a PPPoE service", {pppoe}, PppInterfaces::kPhysical},
      {"an L2TP service", {wifi, {"VPN (L2TP)", "", "L2TP"}}, PppInterfaces::kVpn},
      {"PPPoE and L2TP", {pppoe, {"VPN (L2TP)", "", "L2TP"}}, PppInterfaces::kVpn},
      {"PPPoE and PPTP", {{"VPN (PPTP)", "", "PPTP"}, pppoe}, PppInterfaces::kVpn},
      {"PPPoE and another kind of VPN service", {pppoe, {"Office", "", "IPSec"}}, PppInterfaces::kVpn},
      {"no PPPoE service", {wifi, {"USB 10/100/1000 LAN", "en1", "USB 10/100/1000 LAN"}}, PppInterfaces::kVpn},
      {"a service named PPPoE on an Ethernet port", {{"PPPoE", "en1", "Ethernet"}}, PppInterfaces::kVpn},
      {"no service", {}, PppInterfaces::kVpn},
  };
  for (const auto& c : cases) EXPECT_EQ(default_gateway::PppInterfacesOf(c.services), c.expected) << c.what;
}

}  // namespace
