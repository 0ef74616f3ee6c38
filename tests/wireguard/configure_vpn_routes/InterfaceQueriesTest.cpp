// LookAtHost: what the network change monitor sees after each thing configd or the kernel does to a
// connected host (the lab's two networks, the tunnel's routes made as the connect makes them).
#include "wireguard/configure_vpn_routes/mac/InterfaceQueries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/MachostLab.h"

using testsupport::MachostLab;
using Lines = std::vector<std::string>;

namespace {

constexpr const char* kTunnel = "utun4";
constexpr const char* kUsb = "USB 10/100/1000 LAN";

const configure_vpn_routes::RoutingState kConnectedOnWiFi{
    .defaultGateway = "192.168.1.1", .defaultInterface = "en0", .wgInterfaceName = kTunnel, .DNSServers = {}};

// The routes a connect leaves: the server through en0's router, the halves and the default through
// the tunnel, en0's own default gone (configd keeps no scoped copy of its primary's).
void Connect() {
  MachostLab::MakeTun(kTunnel);
  MachostLab::Run({"ifconfig", kTunnel, "up"});
  const std::vector<Lines> steps = {
      {"route", "-n", "delete", "default"},
      {"route", "-n", "add", std::string(MachostLab::kServer) + "/32", "192.168.1.1"},
      {"route", "-n", "add", "-net", "0.0.0.0/1", "-interface", kTunnel},
      {"route", "-n", "add", "-net", "128.0.0.0/1", "-interface", kTunnel},
      {"route", "-n", "add", "default", "-interface", kTunnel},
  };
  for (const auto& argv : steps) MachostLab::Run(argv);
}

// "GATEWAY INTERFACE" of the physical network (or "none"), then which routes stand, or the error.
std::string Seen(const configure_vpn_routes::RoutingState& routing = kConnectedOnWiFi) {
  auto view = configure_vpn_routes::LookAtHost(routing, MachostLab::kServer);
  if (!view) return view.error().Message();
  std::string seen = view->physical ? view->physical->gateway + " " + view->physical->interfaceName : "none";
  if (view->tunnelHoldsDefault) seen += " default";
  if (view->halvesStand) seen += " halves";
  if (view->serverRouteStands) seen += " server";
  return seen;
}

TEST(LookAtHost, SeesWhatConfigdAndTheKernelDidToAConnectedHost) {
  struct Case {
    const char* event;
    std::vector<Lines> after;
    std::string seen;
  };
  const std::vector<Case> cases = {
      {"docked: en1's scoped default beside the recorded Wi-Fi, which has none", {},
       "192.168.1.1 en0 default halves server"},
      {"a DHCP renewal on Wi-Fi: configd's re-apply took the unscoped default", {{"machost", "configd", "renew", "Wi-Fi"}},
       "192.168.1.1 en0 halves server"},
      {"Wi-Fi unplugged: en1 the primary, the server's route gone with en0",
       {{"machost", "configd", "link", "down", "en0"}}, "192.168.2.1 en1 halves"},
      {"Ethernet first in service order: configd made it the primary",
       {{"machost", "configd", "order", kUsb, "Wi-Fi"}}, "192.168.2.1 en1 halves server"},
      {"configd's start flushed every static route", {{"machost", "configd", "start"}}, "192.168.1.1 en0"},
      {"Wi-Fi's address gone, Ethernet unplugged: no network", {{"ip", "address", "flush", "dev", "en0"},
                                                                  {"machost", "configd", "link", "down", "en1"}},
       "none default halves"},
      {"Wi-Fi disabled, then an event: Ethernet the primary",
       {{"machost", "service", "set", "Wi-Fi", "en0", "--disabled"}, {"machost", "configd", "renew", kUsb}},
       "192.168.2.1 en1 halves server"},
  };
  testsupport::UseMachost();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    MachostLab::Machost({"reset"});
    MachostLab::Machost({"lab", "up", "--server", MachostLab::kServer});
    Connect();
    for (const auto& argv : c.after) MachostLab::Run(argv);
    EXPECT_EQ(Seen(), c.seen);
    MachostLab::Machost({"lab", "down"});
    (void)MachostLab::Run({"ip", "link", "del", kTunnel});
  }
}

TEST(LookAtHost, ARecordedNetworkOnAnotherSubnetIsNotThere) {
  MachostLab lab;
  Connect();
  auto elsewhere = kConnectedOnWiFi;
  elsewhere.defaultGateway = "10.1.1.1";  // the router of a network en0 has left
  EXPECT_EQ(Seen(elsewhere), "192.168.2.1 en1 default halves");
}

TEST(LookAtHost, ATableThatCannotBeReadIsAnError) {
  MachostLab lab;
  MachostLab::Machost({"fail", "--status", "2", "netstat"});
  EXPECT_EQ(Seen(), "failed to read the routing table: exit status 2");
}

}  // namespace
