// netstat's IPv4 table as real Macs printed it, read by the names of its header's columns.
#include "wireguard/default_gateway/mac/RoutingTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using default_gateway::DefaultRoute;

std::vector<std::string> Shown(const std::vector<DefaultRoute>& routes) {
  std::vector<std::string> shown;
  for (const auto& r : routes) {
    shown.push_back(r.gateway + " " + r.flags + " " + r.interfaceName + (r.Scoped() ? " scoped" : "") +
                    (r.Physical() ? " physical" : ""));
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

TEST(IsVpnInterface, TunnelsOfEveryKindAndNothingElse) {
  for (const char* name : {"utun0", "utun12", "ipsec0", "ppp0"}) {
    EXPECT_TRUE(default_gateway::IsVpnInterface(name)) << name;
  }
  for (const char* name : {"en0", "bridge1", "awdl0", "llw0", "lo0", ""}) {
    EXPECT_FALSE(default_gateway::IsVpnInterface(name)) << name;
  }
}

}  // namespace
