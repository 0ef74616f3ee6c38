// EligibleInterfaces over the stand-in's routing table and network services.
#include "wireguard/configure_vpn_routes/mac/InterfaceQueries.h"

#include <gtest/gtest.h>

#include "support/MachostLab.h"
#include "wireguard/configure_vpn_routes/mac/ConfigureMacVPNRouting.h"
#include "wireguard/configure_vpn_routes/mac/RoutingState.h"

using testsupport::MachostLab;
using Names = std::vector<std::string>;

namespace {

// Records the tunnel's name as configuration does; with no server address set it runs nothing else.
void RecordTunnelName(const std::string& name) {
  ASSERT_FALSE(configure_vpn_routes::ConfigureMacVPNRouting(name, "10.64.0.2", {}));
  ASSERT_EQ(configure_vpn_routes::CurrentRoutingState().wgInterfaceName, name);
}

// "INTERFACE GATEWAY" of each, or the error.
Names Eligible() {
  auto eligible = configure_vpn_routes::EligibleInterfaces();
  if (!eligible) return {eligible.error().Message()};
  Names shown;
  for (const auto& r : *eligible) shown.push_back(r.interfaceName + " " + r.gateway);
  return shown;
}

TEST(EligibleInterfaces, PhysicalDefaultsInServiceOrderWithTheirGateways) {
  MachostLab lab;
  RecordTunnelName("utun4");
  EXPECT_EQ(Eligible(), (Names{"en0 192.168.1.1", "en1 192.168.2.1"}));

  // While connected our tunnel holds the primary default; the scoped ones stay eligible, and a
  // service configured by hand is eligible through the router typed in.
  MachostLab::MakeTun("utun4");
  MachostLab::Run({"ifconfig", "utun4", "up"});
  MachostLab::Run({"route", "-n", "delete", "default"});
  MachostLab::Run({"route", "-n", "add", "default", "-interface", "utun4"});
  MachostLab::Machost({"service", "set", "USB 10/100/1000 LAN", "en1", "--manual", "192.168.2.9"});
  MachostLab::Machost({"service", "remove", "Wi-Fi"});
  MachostLab::Machost({"service", "set", "Wi-Fi", "en0"});
  EXPECT_EQ(Eligible(), (Names{"en1 192.168.2.9", "en0 192.168.1.1"}));
}

TEST(EligibleInterfaces, WithoutAPhysicalNetworkTheTunnelWhileItIsUp) {
  MachostLab lab;
  RecordTunnelName("utun4");
  for (const char* name : {"utun4", "utun41"}) {
    MachostLab::MakeTun(name);
    MachostLab::Run({"ifconfig", name, "up"});
  }
  for (const char* name : {"en0", "en1"}) MachostLab::Machost({"router", "clear", name});
  MachostLab::Run({"route", "-n", "delete", "default"});
  EXPECT_EQ(Eligible(), (Names{"utun4 "})) << "the recorded name exactly";

  MachostLab::Run({"ifconfig", "utun4", "down"});
  EXPECT_EQ(Eligible(), (Names{"no active network interfaces found"}));
  RecordTunnelName("");
  EXPECT_EQ(Eligible(), (Names{"no active network interfaces found"}));
}

TEST(EligibleInterfaces, ATableThatCannotBeReadIsAnError) {
  MachostLab lab;
  MachostLab::Machost({"fail", "--status", "2", "netstat"});
  EXPECT_EQ(Eligible(), (Names{"failed to read the routing table: exit status 2"}));
}

}  // namespace
