// Every host query against the stand-in set to each shape that real Macs show: several default
// routes (another VPN's, a bridge's, scoped ones), the user's service order, services configured by
// hand, a service on a port named like another service, a PPPoE link, each release's table layout,
// and the routes by which another VPN holds the internet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/exec/Exec.h"
#include "support/MachostLab.h"
#include "wireguard/default_gateway/mac/OtherVpnCheck.h"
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
  Lines active;          // the interfaces with a physical default, in service order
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
  if (auto active = default_gateway::PhysicalRoutesInServiceOrder()) {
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
  auto refused = default_gateway::CheckNoOtherVpnHoldsTheInternet();
  a.refusal = refused ? "" : refused.error().Message();
  return a;
}

std::string Refusal(const std::string& interfaceName) {
  return "connect refused: another VPN's interface " + interfaceName +
         " holds the default route; disconnect that VPN first";
}

std::string InternetRefusal(const std::string& interfaceName) {
  return "connect refused: another VPN's interface " + interfaceName +
         " holds the routes to the internet; disconnect that VPN first";
}

std::string Refused() {
  auto refused = default_gateway::CheckNoOtherVpnHoldsTheInternet();
  return refused ? "" : refused.error().Message();
}

// Interfaces that cases make beside the lab's, removed after each.
constexpr const char* kMadeLinks[] = {"utun3", "ipsec0", "ppp0", "bridge1"};

void Tun(std::vector<Lines>& setUp, const std::string& name) {
  setUp.push_back({"ip", "tuntap", "add", "dev", name, "mode", "tun"});
  setUp.push_back({"ifconfig", name, "up"});
}

// `route -n add -net NET -interface IF` for each network.
void NetsOn(std::vector<Lines>& setUp, const std::string& interfaceName, const Lines& nets) {
  for (const auto& net : nets) setUp.push_back({"route", "-n", "add", "-net", net, "-interface", interfaceName});
}

void InLab(const std::vector<Lines>& setUp) {
  MachostLab::Machost({"reset"});
  MachostLab::Machost({"lab", "up"});
  for (const auto& argv : setUp) MachostLab::Run(argv);
}

void LabDown() {
  MachostLab::Machost({"lab", "down"});
  for (const char* name : kMadeLinks) (void)exec::RunReal({"ip", "link", "del", name});  // where a case made it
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
      {"the primary default deleted: en1's scoped one remains; configd keeps no scoped copy of its primary's",
       {{"route", "-n", "delete", "default"}},
       {.physical = "192.168.2.1 en1", .active = {"en1"}, .inUse = {"Wi-Fi", kUsb}, .serviceOfEn1 = kUsb}},
      {"en1 first in service order and configd's primary, en0 (the lower index) up too",
       {{"machost", "configd", "order", kUsb, "Wi-Fi"}},
       {.physical = "192.168.2.1 en1", .active = {"en1", "en0"}, .inUse = {kUsb, "Wi-Fi"}, .serviceOfEn1 = kUsb}},
      {"en1 unplugged",
       {{"ifconfig", "en1", "down"}, {"machost", "router", "clear", "en1"}},
       {.physical = "192.168.1.1 en0", .active = {"en0"}, .inUse = {"Wi-Fi"}, .serviceOfEn1 = kUsb}},
      {"a second service configured by hand: in use and eligible, with no DHCP router",
       {{"machost", "service", "set", kUsb, "en1", "--manual", "192.168.2.1"}, {"machost", "router", "clear", "en1"}},
       twoNetworks},
      {"a service without an address is not in use, and its scoped default went with the address",
       {{"ip", "address", "flush", "dev", "en1"}},
       {.physical = "192.168.1.1 en0", .active = {"en0"}, .inUse = {"Wi-Fi"}, .serviceOfEn1 = kUsb}},
  };
  for (const char* version : {"12", "13", "14"}) {
    std::vector<Lines> setUp = {{"machost", "macos", version}};
    setUp.insert(setUp.end(), std::begin(kTunnelPrimary), std::end(kTunnelPrimary));
    Answers expected = twoNetworks;
    expected.physical = "192.168.2.1 en1";  // en0's default went to the other VPN
    expected.active = {"en1"};
    expected.refusal = Refusal("utun3");
    cases.push_back({"another VPN's utun holds the primary default", setUp, expected});
  }
  cases.push_back({"another VPN's link default first (13.4.1), the physical one scoped after it",
                   {{"machost", "macos", "13"},
                    {"route", "-n", "delete", "default"},
                    {"route", "-n", "add", "default", "192.168.1.1", "-ifscope", "en0"},
                    {"route", "-n", "delete", "default", "-ifscope", "en1"},
                    {"machost", "default", "add", "utun3", "link#18", "UCSg"}},
                   {.physical = "192.168.1.1 en0", .active = {"en0"}, .inUse = {"Wi-Fi", kUsb},
                    .serviceOfEn1 = kUsb, .refusal = Refusal("utun3")}});
  cases.push_back({"an IPv4 gateway on a tunnel is no physical gateway",
                   {{"route", "-n", "delete", "default"}, {"machost", "default", "add", "utun2", "172.20.12.27", "UGSc"}},
                   {.physical = "192.168.2.1 en1", .active = {"en1"}, .inUse = {"Wi-Fi", kUsb},
                    .serviceOfEn1 = kUsb, .refusal = Refusal("utun2")}});
  cases.push_back({"only a bridge's default: no physical network",
                   {{"route", "-n", "delete", "default"},
                    {"route", "-n", "delete", "default", "-ifscope", "en1"},
                    {"machost", "router", "clear", "en0"},
                    {"machost", "router", "clear", "en1"},
                    {"machost", "default", "add", "bridge1", "link#24", "UCSI", "--expire", "!"}},
                   {.physical = "no physical default route found", .active = {},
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
    InLab(c.setUp);
    const Answers got = Ask();
    EXPECT_EQ(got.physical, c.expected.physical);
    EXPECT_EQ(got.active, c.expected.active);
    EXPECT_EQ(got.inUse, c.expected.inUse);
    EXPECT_EQ(got.serviceOfEn1, c.expected.serviceOfEn1);
    EXPECT_EQ(got.ipv6OfUsb, c.expected.ipv6OfUsb);
    EXPECT_EQ(got.dnsOfUsb, c.expected.dnsOfUsb);
    EXPECT_EQ(got.refusal, c.expected.refusal);
    LabDown();
  }
}

TEST(OtherVpnCheck, RefusesWhenAnotherVpnsRoutesCoverTheInternetAndChangesNothing) {
  testsupport::UseMachost();
  const Lines halves = {"0.0.0.0/1", "128.0.0.0/1"};
  const Lines chain = {"1.0.0.0/8", "2.0.0.0/7", "4.0.0.0/6", "8.0.0.0/5", "16.0.0.0/4", "32.0.0.0/3",
                       "64.0.0.0/2", "128.0.0.0/1"};
  const Lines quarters = {"0.0.0.0/2", "64.0.0.0/2", "128.0.0.0/2", "192.0.0.0/2"};
  struct Case {
    const char* shape;
    std::vector<Lines> setUp;
    std::string refusal;
  };
  std::vector<Case> cases;
  cases.push_back({"nothing foreign: the lab's own table", {}, ""});
  {
    std::vector<Lines> setUp(std::begin(kTunnelPrimary), std::end(kTunnelPrimary));
    cases.push_back({"another VPN's default", setUp, Refusal("utun3")});
  }
  const struct {
    const char* shape;
    const char* interfaceName;
    const Lines* nets;
    std::string refusal;
  } routed[] = {
      {"another VPN's two halves", "utun3", &halves, InternetRefusal("utun3")},
      {"1, 2/7, 4/6 ... 128.0/1 on another VPN's utun", "utun3", &chain, InternetRefusal("utun3")},
      {"an ipsec interface's quarters", "ipsec0", &quarters, InternetRefusal("ipsec0")},
      {"the two halves on a bridge", "bridge1", &halves, ""},
  };
  for (const auto& r : routed) {
    std::vector<Lines> setUp;
    if (std::string_view(r.interfaceName).starts_with("bridge")) {
      setUp.push_back({"ip", "link", "add", r.interfaceName, "type", "bridge"});
      setUp.push_back({"ifconfig", r.interfaceName, "up"});
    } else {
      Tun(setUp, r.interfaceName);
    }
    NetsOn(setUp, r.interfaceName, *r.nets);
    cases.push_back({r.shape, setUp, r.refusal});
  }
  {
    std::vector<Lines> setUp;
    Tun(setUp, "utun3");
    NetsOn(setUp, "utun3", {"10.0.0.0/8", "0.0.0.0/1"});
    setUp.push_back({"route", "-n", "add", "-host", "1.1.1.1", "-interface", "utun3"});
    cases.push_back({"a split tunnel: a private network, a resolver and one half", setUp, ""});
  }
  cases.push_back({"the two halves through the physical en1",
                   {{"route", "-n", "add", "-net", "0.0.0.0/1", "192.168.2.1"},
                    {"route", "-n", "add", "-net", "128.0.0.0/1", "192.168.2.1"}},
                   ""});
  {
    std::vector<Lines> setUp = {{"machost", "service", "set", "VPN (L2TP)", "", "--port", "L2TP"}};
    Tun(setUp, "ppp0");
    NetsOn(setUp, "ppp0", halves);
    cases.push_back({"an L2TP VPN's ppp0 with the two halves", setUp, InternetRefusal("ppp0")});
  }
  {
    std::vector<Lines> setUp;
    Tun(setUp, "utun3");
    NetsOn(setUp, "utun3", halves);
    setUp.push_back({"machost", "fail", "route", "-n", "get"});
    cases.push_back({"the two halves, but route cannot be run", setUp, ""});
  }
  cases.push_back({"no route to the internet at all", {{"route", "-n", "delete", "default"}}, ""});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    InLab(c.setUp);
    const auto routes = MachostLab::KernelRoutes();
    const auto services = MachostLab::State().at("services");
    MachostLab::ClearLog();
    EXPECT_EQ(Refused(), c.refusal);
    EXPECT_EQ(MachostLab::KernelRoutes(), routes);
    EXPECT_EQ(MachostLab::State().at("services"), services);
    for (const auto& argv : MachostLab::Argvs("route")) {
      EXPECT_TRUE(argv.size() == 4 && argv[1] == "-n" && argv[2] == "get")
          << "only probes: " << testing::PrintToString(argv);
    }
    LabDown();
  }
}

TEST(HostQueries, APppoeServicesPppIsThePhysicalNetwork) {
  testsupport::UseMachost();
  const std::vector<Lines> pppoeDefault = {
      {"ip", "tuntap", "add", "dev", "ppp0", "mode", "tun"},
      {"ifconfig", "ppp0", "inet", "10.0.0.2", "10.0.0.1", "up"},
      {"route", "-n", "delete", "default"},
      {"route", "-n", "add", "default", "10.0.0.1"},
  };
  const Lines pppoeService = {"machost", "service", "set", "DSL", "en0", "--port", "PPPoE"};
  const Lines l2tpService = {"machost", "service", "set", "VPN (L2TP)", "", "--port", "L2TP"};
  const struct {
    const char* shape;
    std::vector<Lines> services;
    const char* physical;
    std::string refusal;
  } cases[] = {
      {"a PPPoE service", {pppoeService}, "10.0.0.1 ppp0", ""},
      {"a PPPoE service and an L2TP one: ppp0 may be the VPN's", {pppoeService, l2tpService}, "192.168.2.1 en1",
       Refusal("ppp0")},
      {"the PPPoE service disabled", {pppoeService, {"machost", "service", "set", "DSL", "en0", "--disabled"}},
       "192.168.2.1 en1", Refusal("ppp0")},
      {"no PPPoE service", {}, "192.168.2.1 en1", Refusal("ppp0")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    std::vector<Lines> setUp = c.services;
    setUp.insert(setUp.end(), pppoeDefault.begin(), pppoeDefault.end());
    InLab(setUp);
    auto physical = default_gateway::FindPhysicalRoute();
    EXPECT_EQ(physical ? physical->gateway + " " + physical->interfaceName : physical.error().Message(), c.physical);
    EXPECT_EQ(Refused(), c.refusal);
    LabDown();
  }
}

}  // namespace
