// Every host query against the stand-in set to each shape that real Macs show: several default
// routes (another VPN's, a bridge's, scoped ones), the user's service order, services configured by
// hand, a service on a port named like another service, and each release's table layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/exec/Exec.h"
#include "support/MachostLab.h"
#include "wireguard/configure_vpn_routes/mac/InterfaceQueries.h"
#include "wireguard/default_gateway/mac/PhysicalNetwork.h"
#include "wireguard/dns_servers/mac/setMacDNSServers.h"
#include "wireguard/ipv6_control/mac/ipv6_control.h"
#include "wireguard/utils/macBSDtoNW.h"

using testsupport::MachostLab;
using Lines = std::vector<std::string>;

namespace {

constexpr const char* kUsb = "USB 10/100/1000 LAN";

const Lines kTunnelPrimary[] = {
    {"ip", "tuntap", "add", "dev", "utun3", "mode", "tun"},
    {"ifconfig", "utun3", "up"},
    {"route", "-n", "delete", "default"},
    {"route", "-n", "add", "default", "-interface", "utun3"},
};

struct Answers {
  std::string physical;  // "GATEWAY INTERFACE", or the error
  Lines active;          // the interfaces eligible as active, in order
  Lines inUse;           // the services in use
  std::string serviceOfEn1;
  std::string ipv6OfUsb = "automatic";
  Lines dnsOfUsb = {};
  std::string refusal = "";  // the connect's refusal, empty when it may go on
};

Answers Ask() {
  Answers a;
  auto physical = default_gateway::FindPhysicalRoute();
  a.physical = physical ? physical->gateway + " " + physical->interfaceName : physical.error().Message();
  if (auto active = configure_vpn_routes::EligibleInterfaces()) {
    for (const auto& r : *active) a.active.push_back(r.interfaceName);
  } else {
    a.active = {active.error().Message()};
  }
  if (auto inUse = utils::ServicesInUse()) {
    for (const auto& s : *inUse) a.inUse.push_back(s.name);
  }
  auto service = utils::MapInterfaceToService("en1");
  a.serviceOfEn1 = service ? *service : service.error().Message();
  auto ipv6 = ipv6_control::CurrentIPv6(kUsb);
  a.ipv6OfUsb = ipv6 ? ipv6->mode : ipv6.error().Message();
  a.dnsOfUsb = dns_servers::CurrentDnsServers(kUsb).value_or(Lines{"failed"});
  auto refused = default_gateway::CheckNoOtherVpnHoldsTheDefault();
  a.refusal = refused ? "" : refused.error().Message();
  return a;
}

std::string Refusal(const std::string& interfaceName) {
  return "connect refused: another VPN's interface " + interfaceName +
         " holds the default route; disconnect that VPN first";
}

TEST(HostQueries, AnswerEachShapeOfARealMac) {
  testsupport::UseMachost();
  const Answers twoNetworks{.physical = "192.168.1.1 en0", .active = {"en0", "en1"}, .inUse = {"Wi-Fi", kUsb},
                            .serviceOfEn1 = kUsb};
  struct Case {
    const char* shape;
    std::vector<Lines> setUp;
    Answers expected;
  };
  std::vector<Case> cases = {
      {"two DHCP networks, en0's default the primary one", {}, twoNetworks},
      {"macOS 12's layout", {{"machost", "macos", "12"}}, twoNetworks},
      {"macOS 13's layout", {{"machost", "macos", "13"}}, twoNetworks},
      {"the primary default deleted: the scoped ones remain, in service order",
       {{"route", "-n", "delete", "default"}}, twoNetworks},
      {"en1 first in service order and the primary default, en0 (the lower index) up too",
       {{"machost", "service", "remove", "Wi-Fi"},
        {"machost", "service", "set", "Wi-Fi", "en0"},
        {"route", "-n", "delete", "default"},
        {"route", "-n", "add", "default", "192.168.2.1"}},
       {.physical = "192.168.2.1 en1", .active = {"en1", "en0"}, .inUse = {kUsb, "Wi-Fi"}, .serviceOfEn1 = kUsb}},
      {"en1 unplugged",
       {{"ifconfig", "en1", "down"}, {"machost", "router", "clear", "en1"}},
       {.physical = "192.168.1.1 en0", .active = {"en0"}, .inUse = {"Wi-Fi"}, .serviceOfEn1 = kUsb}},
      {"a second service configured by hand: in use and eligible, with no DHCP router",
       {{"machost", "service", "set", kUsb, "en1", "--manual", "192.168.2.1"}, {"machost", "router", "clear", "en1"}},
       twoNetworks},
      {"a service without an address is not in use",
       {{"ip", "address", "flush", "dev", "en1"}},
       {.physical = "192.168.1.1 en0", .active = {"en0", "en1"}, .inUse = {"Wi-Fi"}, .serviceOfEn1 = kUsb}},
  };
  for (const char* version : {"12", "13", "14"}) {
    std::vector<Lines> setUp = {{"machost", "macos", version}};
    setUp.insert(setUp.end(), std::begin(kTunnelPrimary), std::end(kTunnelPrimary));
    Answers expected = twoNetworks;
    expected.refusal = Refusal("utun3");
    cases.push_back({"another VPN's utun holds the primary default", setUp, expected});
  }
  cases.push_back({"another VPN's link default first (13.4.1), the physical one scoped after it",
                   {{"machost", "macos", "13"},
                    {"route", "-n", "delete", "default"},
                    {"machost", "router", "clear", "en1"},
                    {"machost", "default", "add", "utun3", "link#18", "UCSg"}},
                   {.physical = "192.168.1.1 en0", .active = {"en0"}, .inUse = {"Wi-Fi", kUsb},
                    .serviceOfEn1 = kUsb, .refusal = Refusal("utun3")}});
  cases.push_back({"an IPv4 gateway on a tunnel is no physical gateway",
                   {{"route", "-n", "delete", "default"}, {"machost", "default", "add", "utun2", "172.20.12.27", "UGSc"}},
                   {.physical = "192.168.1.1 en0", .active = {"en0", "en1"}, .inUse = {"Wi-Fi", kUsb},
                    .serviceOfEn1 = kUsb, .refusal = Refusal("utun2")}});
  cases.push_back({"only a bridge's default: no physical network",
                   {{"route", "-n", "delete", "default"},
                    {"machost", "router", "clear", "en0"},
                    {"machost", "router", "clear", "en1"},
                    {"machost", "default", "add", "bridge1", "link#24", "UCSI", "--expire", "!"}},
                   {.physical = "no physical default route found", .active = {"no active network interfaces found"},
                    .inUse = {"Wi-Fi", kUsb}, .serviceOfEn1 = kUsb}});
  cases.push_back({"a second adapter's service on the port named like another service",
                   {{"machost", "service", "set", kUsb, "en1", "--disabled"},
                    {"machost", "service", "set", "USB 10/100/1000 LAN 2", "en1", "--port", kUsb}},
                   {.physical = "192.168.1.1 en0", .active = {"en0", "en1"},
                    .inUse = {"Wi-Fi", "USB 10/100/1000 LAN 2"}, .serviceOfEn1 = "USB 10/100/1000 LAN 2"}});
  cases.push_back({"no enabled service on en1: an error, not its port's name",
                   {{"machost", "service", "set", kUsb, "en1", "--disabled"}, {"machost", "port", "Thunderbolt 1", "en1"}},
                   {.physical = "192.168.1.1 en0", .active = {"en0"}, .inUse = {"Wi-Fi"},
                    .serviceOfEn1 = "no enabled network service for interface en1"}});
  cases.push_back({"IPv6 off and DNS servers set",
                   {{"networksetup", "-setv6off", kUsb}, {"networksetup", "-setdnsservers", kUsb, "9.9.9.9", "1.1.1.1"}},
                   {.physical = "192.168.1.1 en0", .active = {"en0", "en1"}, .inUse = {"Wi-Fi", kUsb},
                    .serviceOfEn1 = kUsb, .ipv6OfUsb = "off", .dnsOfUsb = {"9.9.9.9", "1.1.1.1"}}});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    MachostLab::Machost({"reset"});
    MachostLab::Machost({"lab", "up"});
    for (const auto& argv : c.setUp) MachostLab::Run(argv);
    const Answers got = Ask();
    EXPECT_EQ(got.physical, c.expected.physical);
    EXPECT_EQ(got.active, c.expected.active);
    EXPECT_EQ(got.inUse, c.expected.inUse);
    EXPECT_EQ(got.serviceOfEn1, c.expected.serviceOfEn1);
    EXPECT_EQ(got.ipv6OfUsb, c.expected.ipv6OfUsb);
    EXPECT_EQ(got.dnsOfUsb, c.expected.dnsOfUsb);
    EXPECT_EQ(got.refusal, c.expected.refusal);
    MachostLab::Machost({"lab", "down"});
    (void)exec::RunReal({"ip", "link", "del", "utun3"});  // where a case made it
  }
}

}  // namespace
