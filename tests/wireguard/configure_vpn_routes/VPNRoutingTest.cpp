// ConfigureMacVPNRouting, RemoveMacVPNRouting and updateServerRoute against the stand-in's tools,
// checked in the kernel's own route table.
#include "wireguard/configure_vpn_routes/mac/ConfigureMacVPNRouting.h"

#include <gtest/gtest.h>

#include "platform/exec/Exec.h"
#include "support/LogCapture.h"
#include "support/ReadOnlyDirectory.h"
#include "support/StdoutCapture.h"
#include "wireguard/configure_vpn_routes/RoutingFixture.h"
#include "wireguard/configure_vpn_routes/mac/RoutingState.h"
#include "wireguard/configure_vpn_routes/mac/updateServerRoute.h"
#include "wireguard/dns_servers/mac/setMacDNSServers.h"
#include "wireguard/ipv6_control/mac/ipv6_control.h"

namespace routingtest {
namespace {

namespace routes = configure_vpn_routes;

const std::string kHostRoute = std::string(kServer) + "/32";

const std::vector<Argv> kInterfaceSetUp = {
    {"sudo", "ifconfig", kTunnel, "inet", kClient, "netmask", "255.255.255.0", kServer, "up"},
    {"sudo", "ifconfig", kTunnel, "mtu", "1420"},
};
const std::vector<Argv> kReRoute = {
    {"sudo", "ifconfig", kTunnel, "up"},
    {"sudo", "ifconfig", kTunnel, "inet", kClient, "255.255.255.0"},
    {"sudo", "route", "-n", "add", "-net", "0.0.0.0/1", "-interface", kTunnel},
    {"sudo", "route", "-n", "add", "-net", "128.0.0.0/1", "-interface", kTunnel},
    {"sudo", "route", "-n", "add", "-inet6", "::/1", "-interface", kTunnel},
    {"sudo", "route", "-n", "add", "-inet6", "8000::/1", "-interface", kTunnel},
    {"sudo", "route", "-n", "delete", "default"},
    {"sudo", "route", "-n", "delete", kHostRoute},
    {"sudo", "route", "-n", "add", kHostRoute, "192.168.1.1"},
    {"sudo", "route", "-n", "add", "default", "-interface", kTunnel},
};
std::vector<Argv> Teardown(const std::string& gateway = "192.168.1.1", const std::string& tunnel = kTunnel) {
  return {{"sudo", "route", "-n", "delete", "default"},
          {"sudo", "route", "-n", "delete", kHostRoute},
          {"sudo", "route", "-n", "delete", "-net", "0.0.0.0/1"},
          {"sudo", "route", "-n", "delete", "-net", "128.0.0.0/1"},
          {"sudo", "route", "-n", "delete", "-inet6", "::/1"},
          {"sudo", "route", "-n", "delete", "-inet6", "8000::/1"},
          {"sudo", "route", "-n", "add", "default", gateway},
          {"sudo", "ifconfig", tunnel, "down"}};
}

std::vector<Argv> Concat(std::vector<Argv> a, const std::vector<Argv>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<Argv> Prefix(std::vector<Argv> steps, std::size_t n) {
  steps.resize(n);
  return steps;
}

base::Result<routes::PhysicalNetwork> Configure() { return routes::ConfigureMacVPNRouting(kTunnel, kClient, {"10.64.0.1"}); }

nlohmann::json Service(const std::string& name) {
  const nlohmann::json state = MachostLab::State();
  for (const auto& s : state.at("services")) {
    if (s.at("name") == name) return s;
  }
  return nullptr;
}

// Everything a connect sets on the physical interface's service, as the device start-up does.
void SetDnsAndBlockIPv6(const std::string& interfaceName) {
  ASSERT_TRUE(dns_servers::SetMacDNSServers(interfaceName, {"10.64.0.1"}));
  ASSERT_TRUE(ipv6_control::BlockIPv6Traffic(interfaceName));
}

class VPNRouting : public RoutingTest {};

TEST_F(VPNRouting, ConnectedLayoutThenTheExactOriginalLayoutAfterTeardown) {
  const auto before = MachostLab::KernelRoutes();
  ASSERT_EQ(before, PhysicalLayout());
  testsupport::LogCapture log;
  testsupport::StdoutCapture console;

  auto physical = Configure();
  ASSERT_TRUE(physical) << physical.error().Message();
  EXPECT_EQ(physical->defaultGateway, "192.168.1.1");
  EXPECT_EQ(physical->defaultInterface, "en0");
  EXPECT_EQ(MachostLab::KernelRoutes(), ConnectedLayout());
  EXPECT_NE(MachostLab::Run({"ip", "link", "show", kTunnel}).find("mtu 1420"), std::string::npos);
  EXPECT_EQ(RoutingRuns(), Concat(kInterfaceSetUp, kReRoute));
  EXPECT_EQ(MachostLab::Argvs("netstat"), (std::vector<Argv>{{"netstat", "-rn", "-f", "inet"}}));
  const std::string logged = log.Text();
  for (const char* line : {"Default Gateway: 192.168.1.1\n", "Default Interface: en0\n",
                           "VPN routing configured successfully\n"}) {
    EXPECT_NE(logged.find(line), std::string::npos) << line;
  }
  EXPECT_NE(logged.find("Running: [sudo route -n delete default], Output: "), std::string::npos);
  const auto state = routes::CurrentRoutingState();
  EXPECT_EQ(state.wgInterfaceName, kTunnel);
  EXPECT_EQ(state.DNSServers, (std::vector<std::string>{"10.64.0.1"}));
  ASSERT_TRUE(console.WaitFor("🚀 Monitoring network connection events in real-time...\n"
                              "defautl interface and gateway 192.168.1.1 --- en0\n"));

  SetDnsAndBlockIPv6("en0");
  MachostLab::ClearLog();
  ASSERT_TRUE(routes::RemoveMacVPNRouting(kTunnel));
  EXPECT_EQ(MachostLab::KernelRoutes(), before);
  EXPECT_EQ(Service("Wi-Fi").at("dns"), nlohmann::json::array());
  EXPECT_EQ(Service("Wi-Fi").at("ipv6"), "automatic");
  EXPECT_EQ(RoutingRuns(), Teardown());
  EXPECT_EQ(MachostLab::Runs("ifconfig").back().record.at("status"), 0);
  EXPECT_NE(MachostLab::Run({"ip", "link", "show", kTunnel}).find("state DOWN"), std::string::npos);
  EXPECT_TRUE(log.WaitFor("Split tunneling reset successfully!\n"));
  EXPECT_TRUE(log.WaitFor("VPN routing and interface have been removed.\n"));
  EXPECT_NE(console.Text().find("\n192.168.1.1\n"), std::string::npos) << "the gateway alone as a console line";
  EXPECT_TRUE(console.WaitFor("🛑 Stopping network monitoring...\n")) << "the teardown stops the monitor";
}

TEST_F(VPNRouting, AnEmptyServerAddressRunsNothingButRecordsTheTunnel) {
  SetServerAddress("");
  auto configured = routes::ConfigureMacVPNRouting("utun7", kClient, {"1.1.1.1", "9.9.9.9"});
  ASSERT_FALSE(configured);
  EXPECT_EQ(configured.error().Message(), "SERVER_IP environment variable not set");
  EXPECT_EQ(routes::CurrentRoutingState().wgInterfaceName, "utun7");
  EXPECT_EQ(routes::CurrentRoutingState().DNSServers, (std::vector<std::string>{"1.1.1.1", "9.9.9.9"}));

  auto removed = routes::RemoveMacVPNRouting(kTunnel);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().Message(), "SERVER_IP environment variable not set");
  EXPECT_TRUE(RoutingRuns().empty());
  EXPECT_TRUE(MachostLab::Argvs("networksetup").empty());
  EXPECT_EQ(MachostLab::KernelRoutes(), PhysicalLayout());
}

// Nothing is routed that the watchdog could not undo after a crash: a tunnel that cannot be
// recorded is not touched, nor is any route.
TEST_F(VPNRouting, ARoutingThatCannotBeRecordedChangesNothing) {
  const testsupport::ReadOnlyDirectory readOnly("/Library/Application Support/ORVO/.config");
  auto configured = routes::ConfigureMacVPNRouting(kTunnel, kClient, {"1.1.1.1"});
  ASSERT_FALSE(configured);
  EXPECT_EQ(configured.error().Message(), "routing setup failed: the connection could not be recorded");
  EXPECT_TRUE(RoutingRuns().empty()) << testing::PrintToString(RoutingRuns());
  EXPECT_EQ(MachostLab::KernelRoutes(), PhysicalLayout());
}

TEST_F(VPNRouting, FailedStepsEndConfigurationWithTheirMessages) {
  const struct {
    Argv fault;          // machost fail ... TOOL ARGS
    const char* error;   // what configuration returns
    std::size_t ran;     // sudo steps run, the failing one included
    bool defaultRoute;   // whether any default route is left
  } cases[] = {
      {{"ifconfig", kTunnel, "inet"}, "interface setup failed: exit status 1", 1, true},
      {{"ifconfig", kTunnel, "mtu"}, "interface setup failed: exit status 1", 2, true},
      {{"ifconfig", kTunnel, "up"}, "routing setup failed: exit status 1", 3, true},
      {{"route", "-n", "add", "-net", "0.0.0.0/1"}, "routing setup failed: exit status 1", 5, true},
      {{"route", "-n", "add", "-inet6", "8000::/1"}, "routing setup failed: exit status 1", 8, true},
      {{"route", "-n", "delete", "default"}, "routing setup failed: exit status 1", 9, true},
      {{"route", "-n", "delete", kHostRoute}, "routing setup failed: exit status 1", 10, false},
      {{"route", "-n", "add", kHostRoute}, "routing setup failed: exit status 1", 11, false},
      {{"route", "-n", "add", "default"}, "routing setup failed: exit status 1", 12, false},
  };
  routes::RecordPhysicalNetwork("192.168.1.1", "en0");  // as an earlier connection left it: not used
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error + std::string(" at ") + c.fault[0] + " " + c.fault[1] + " " + c.fault[2]);
    MachostLab::ClearLog();
    Argv fault = {"fail", "--times", "1"};
    fault.insert(fault.end(), c.fault.begin(), c.fault.end());
    MachostLab::Machost(fault);

    auto configured = Configure();
    ASSERT_FALSE(configured);
    EXPECT_EQ(configured.error().Message(), c.error);
    EXPECT_EQ(RoutingRuns(), Prefix(Concat(kInterfaceSetUp, kReRoute), c.ran));
    bool hasDefault = false;
    for (const auto& [destination, gateway, device] : MachostLab::KernelRoutes()) hasDefault |= destination == "default";
    EXPECT_EQ(hasDefault, c.defaultRoute);

    // What is left of a partial set-up goes with a teardown, as on a Mac.
    ASSERT_TRUE(routes::RemoveMacVPNRouting(kTunnel));
    EXPECT_EQ(MachostLab::KernelRoutes(), PhysicalLayout());
  }
}

TEST_F(VPNRouting, AFailedServerRouteLeavesNoDefaultRouteAndATeardownStillRestoresTheHost) {
  // The user's own settings, which the connect did not get to record: the teardown leaves them.
  MachostLab::Run({"networksetup", "-setdnsservers", "Wi-Fi", "9.9.9.9", "149.112.112.112"});
  MachostLab::Run({"networksetup", "-setv6off", "Wi-Fi"});
  MachostLab::Machost({"fail", "--times", "1", "route", "-n", "add", kHostRoute});
  auto configured = Configure();
  ASSERT_FALSE(configured);
  EXPECT_EQ(configured.error().Message(), "routing setup failed: exit status 1");
  for (const auto& [destination, gateway, device] : MachostLab::KernelRoutes()) {
    EXPECT_NE(destination, "default");
    EXPECT_NE(gateway, "192.168.1.1") << destination;
  }

  // As on a Mac, route(8) reports the missing routes as text and exits 0: the teardown runs through.
  MachostLab::ClearLog();
  testsupport::LogCapture log;
  ASSERT_TRUE(routes::RemoveMacVPNRouting(kTunnel));
  EXPECT_EQ(RoutingRuns(), Teardown());
  const auto runs = MachostLab::Runs("route");
  ASSERT_EQ(runs.size(), 7u);
  EXPECT_EQ(runs[0].record.at("stdout"), "delete net default: not in table\n");
  EXPECT_EQ(runs[0].record.at("status"), 0);
  EXPECT_EQ(MachostLab::KernelRoutes(), PhysicalLayout());
  EXPECT_EQ(log.Count("DNS left as it is: nothing recorded to give back\n"), 1u) << "the resets ran";
  EXPECT_EQ(log.Count("IPv6 left as it is: nothing recorded to give back\n"), 1u);
  EXPECT_EQ(Service("Wi-Fi").at("dns"), nlohmann::json::array({"9.9.9.9", "149.112.112.112"}));
  EXPECT_EQ(Service("Wi-Fi").at("ipv6"), "off");
}

TEST_F(VPNRouting, TheServerRouteGoesThroughThePhysicalRouteOfTheTable) {
  const std::string header = "Routing tables\n\nInternet:\nDestination        Gateway            Flags        Netif Expire\n";
  const struct {
    std::string netstat;
    const char* error;  // null: through 192.168.1.1 on en0
  } cases[] = {
      {header, "failed to get default gateway and interface: no physical default route found"},
      {header + "default\n", "failed to get default gateway and interface: no physical default route found"},
      {"default 192.168.1.1 UGSc en0\n",
       "failed to get default gateway and interface: no routing table header in netstat output: "
       "\"default 192.168.1.1 UGSc en0\\n\""},
      // Not the physical network: a tunnel's default, a link default, an IPv4 gateway on a tunnel.
      {header + "default            link#12            UCS          utun3\n"
                "default            link#5             UCS            en0\n"
                "default            10.64.0.1          UGSc         utun2\n",
       "failed to get default gateway and interface: no physical default route found"},
      // Another VPN's primary default: the first scoped physical default in service order.
      {header + "default            link#12            UCSg         utun3\n"
                "default            192.168.2.1        UGScIg         en1\n"
                "default            192.168.1.1        UGScIg         en0\n", nullptr},
      {header + "default            0:1b:21:3a:4f:c2   UHLWIir        en0\n"
                "default            192.168.1.1        UGSc           en0   \n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.netstat);
    MachostLab::ClearLog();
    MachostLab::Machost({"fail", "--times", "1", "--status", "0", "--stdout", c.netstat, "netstat"});
    auto configured = Configure();
    if (c.error == nullptr) {
      ASSERT_TRUE(configured) << configured.error().Message();
      EXPECT_EQ(configured->defaultGateway, "192.168.1.1");
      EXPECT_EQ(configured->defaultInterface, "en0");
      EXPECT_EQ(MachostLab::KernelRoutes(), ConnectedLayout());
      continue;
    }
    ASSERT_FALSE(configured);
    EXPECT_EQ(configured.error().Message(), c.error);
    EXPECT_EQ(RoutingRuns(), kInterfaceSetUp) << "no route changed";
    EXPECT_TRUE(MachostLab::KernelRoutes().contains({"default", "192.168.1.1", "en0"}));
  }
}

TEST_F(VPNRouting, ATableThatCannotBeReadChangesNoRoute) {
  MachostLab::Machost({"fail", "--status", "2", "netstat"});
  auto configured = Configure();
  ASSERT_FALSE(configured);
  EXPECT_EQ(configured.error().Message(),
            "failed to get default gateway and interface: failed to read the routing table: exit status 2");
  EXPECT_EQ(RoutingRuns(), kInterfaceSetUp);
  EXPECT_EQ(MachostLab::KernelRoutes(), (std::set<KernelRoute>{{"default", "192.168.1.1", "en0"},
                                                               {kServer, "", kTunnel},
                                                               {"192.168.1.0/24", "", "en0"},
                                                               {"192.168.2.0/24", "", "en1"}}))
      << "only the interface set-up ran";
}

// route(8) exits 0 when the kernel refuses a change: its output is judged. A refused step ends the
// configuration with route's line for it; a route that is already there, or one to delete that is
// gone, is what the step wanted.
TEST_F(VPNRouting, RefusalsAreReadFromRoutesOutput) {
  const struct {
    Argv fault;
    std::string out, err;
    const char* error;  // null: configured
  } cases[] = {
      {{"route", "-n", "add", kHostRoute}, "add net 203.0.113.10: gateway 192.168.1.1: Network is unreachable\n",
       "route: writing to routing socket: Network is unreachable\n",
       "routing setup failed: add net 203.0.113.10: gateway 192.168.1.1: Network is unreachable"},
      {{"route", "-n", "add", "-net", "128.0.0.0/1"}, "",
       "route: writing to routing socket: Operation not permitted\n",
       "routing setup failed: route: writing to routing socket: Operation not permitted"},
      {{"route", "-n", "add", "default"}, "add net default: gateway utun4: File exists\n",
       "route: writing to routing socket: File exists\n", nullptr},
      {{"route", "-n", "delete", "default"}, "delete net default: not in table\n",
       "route: writing to routing socket: not in table\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out + c.err);
    Argv fault = {"fail", "--times", "1", "--status", "0", "--stdout", c.out, "--stderr", c.err};
    fault.insert(fault.end(), c.fault.begin(), c.fault.end());
    MachostLab::Machost(fault);
    auto configured = Configure();
    if (c.error == nullptr) {
      EXPECT_TRUE(configured) << configured.error().Message();
    } else {
      ASSERT_FALSE(configured);
      EXPECT_EQ(configured.error().Message(), c.error);
    }
    ASSERT_TRUE(routes::RemoveMacVPNRouting(kTunnel));
    MachostLab::Machost({"clear-faults"});
    MachostLab::Run({"ip", "route", "replace", "default", "via", "192.168.1.1", "dev", "en0"});
  }
}

// configd re-applies Wi-Fi's default in the middle of the connect, right after the tunnel's delete
// of it: the halves already hold the internet, and the tunnel's add of the default replaces configd's.
TEST_F(VPNRouting, ConfigdActingInTheMiddleOfTheConnectLeavesTheTunnelHoldingTheInternet) {
  std::set<KernelRoute> whenConfigdActed;
  {
    exec::ScopedRunner runner([&](const exec::Argv& argv) {
      exec::Outcome o = exec::RunReal(argv);
      if (argv == Argv{"sudo", "route", "-n", "delete", "default"} && whenConfigdActed.empty()) {
        MachostLab::Machost({"configd", "renew", "Wi-Fi"});
        whenConfigdActed = MachostLab::KernelRoutes();
      }
      return o;
    });
    ASSERT_TRUE(Configure());
    routes::MonitorCancel();
    { std::lock_guard idle(routes::HostChangeMutex()); }
  }
  EXPECT_TRUE(whenConfigdActed.contains({"default", "192.168.1.1", "en0"})) << "configd's default was back";
  EXPECT_TRUE(whenConfigdActed.contains({"0.0.0.0/1", "", kTunnel}));
  EXPECT_TRUE(whenConfigdActed.contains({"128.0.0.0/1", "", kTunnel}));
  EXPECT_EQ(MachostLab::KernelRoutes(), ConnectedLayout());
}

// A failed route step stops no other step, and the user's DNS and IPv6 settings come back all the
// same: they do not depend on the routes. A tunnel's default whose delete failed is changed back to
// the physical gateway, so the Mac is never left with a default into a tunnel that is down.
TEST_F(VPNRouting, AFailedTeardownStepStopsNoOtherStepNorTheResets) {
  const Argv changeBack = {"sudo", "route", "-n", "change", "default", "192.168.1.1"};
  std::vector<Argv> changedBack = Teardown();
  changedBack.insert(changedBack.begin() + 7, changeBack);
  const struct {
    Argv fault;
    std::vector<Argv> runs;
    std::set<KernelRoute> left;
  } cases[] = {
      {{"route", "-n", "delete", "default"}, changedBack, PhysicalLayout()},
      {{"route", "-n", "delete", kHostRoute}, Teardown(), [] {
         auto left = PhysicalLayout();
         left.insert({kServer, "192.168.1.1", "en0"});
         return left;
       }()},
      {{"route", "-n", "delete", "-inet6", "::/1"}, Teardown(), PhysicalLayout()},
      {{"ifconfig", kTunnel, "down"}, Teardown(), [] {
         auto left = PhysicalLayout();
         left.insert({"255.255.255.0", "", kTunnel});  // the tunnel's own route, while it is up
         return left;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.fault));
    ASSERT_TRUE(Configure());
    SetDnsAndBlockIPv6("en0");
    MachostLab::ClearLog();
    Argv fault = {"fail", "--times", "1", "--stderr", "not exist"};
    fault.insert(fault.end(), c.fault.begin(), c.fault.end());
    MachostLab::Machost(fault);
    testsupport::LogCapture log;

    auto removed = routes::RemoveMacVPNRouting(kTunnel);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().Message(), "cleanup failed: exit status 1");
    EXPECT_EQ(RoutingRuns(), c.runs);
    EXPECT_EQ(MachostLab::KernelRoutes(), c.left);
    EXPECT_EQ(Service("Wi-Fi").at("dns"), nlohmann::json::array());
    EXPECT_EQ(Service("Wi-Fi").at("ipv6"), "automatic");
    EXPECT_TRUE(log.WaitFor("Split tunneling reset successfully!\n"));
    EXPECT_EQ(log.Text().find("VPN routing and interface have been removed."), std::string::npos);

    MachostLab::Machost({"clear-faults"});
    ASSERT_TRUE(routes::RemoveMacVPNRouting(kTunnel));
    EXPECT_EQ(MachostLab::KernelRoutes(), PhysicalLayout());
  }
}

TEST_F(VPNRouting, AMissingTunnelInterfaceFailsTheLastTeardownStepAfterTheRoutesAreBack) {
  ASSERT_TRUE(Configure());
  MachostLab::ClearLog();
  auto removed = routes::RemoveMacVPNRouting("utun9");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().Message(), "cleanup failed: exit status 1");
  EXPECT_EQ(MachostLab::Runs("ifconfig").back().record.at("stderr"), "ifconfig: interface utun9 does not exist\n");
  EXPECT_EQ(RoutingRuns(), Teardown("192.168.1.1", "utun9"));
  EXPECT_TRUE(MachostLab::KernelRoutes().contains({"default", "192.168.1.1", "en0"}));
  EXPECT_FALSE(MachostLab::Argvs("networksetup").empty()) << "the resets ran all the same";
}

// Without a recorded gateway the default route could not be put back: it is not deleted. What the
// record holds of the services is given back all the same.
TEST_F(VPNRouting, ATeardownWithNoRecordedGatewayLeavesTheDefaultRouteAlone) {
  SetDnsAndBlockIPv6("en0");
  MachostLab::ClearLog();
  testsupport::LogCapture log;
  ASSERT_TRUE(routes::RemoveMacVPNRouting(kTunnel));
  EXPECT_EQ(RoutingRuns(), (std::vector<Argv>{{"sudo", "route", "-n", "delete", kHostRoute},
                                              {"sudo", "ifconfig", kTunnel, "down"}}));
  EXPECT_EQ(MachostLab::KernelRoutes(), PhysicalLayout());
  EXPECT_NE(log.Text().find("No physical gateway recorded: the default route is left as it is\n"), std::string::npos);
  EXPECT_EQ(Service("Wi-Fi").at("dns"), nlohmann::json::array()) << "the resets ran";
  EXPECT_EQ(Service("Wi-Fi").at("ipv6"), "automatic");
}

// A configuration that fails before it finds the physical network leaves nothing recorded, so the
// teardown does not put back the gateway of a network the Mac has left.
TEST_F(VPNRouting, AConfigurationStartsAfreshAndItsTeardownKeepsTheCurrentNetwork) {
  ASSERT_TRUE(Configure());
  ASSERT_TRUE(routes::RemoveMacVPNRouting(kTunnel));
  // The Mac moves to its other network; the next configuration fails at its first step.
  MachostLab::Run({"ip", "route", "replace", "default", "via", "192.168.2.1", "dev", "en1"});
  MachostLab::Machost({"fail", "--times", "1", "ifconfig", kTunnel, "inet"});
  ASSERT_FALSE(Configure());
  EXPECT_EQ(routes::CurrentRoutingState().defaultGateway, "");
  EXPECT_EQ(routes::CurrentRoutingState().defaultInterface, "");

  ASSERT_TRUE(routes::RemoveMacVPNRouting(kTunnel));
  EXPECT_EQ(MachostLab::KernelRoutes(), PhysicalLayout("192.168.2.1", "en1"));
}

// A default route through a tunnel (a connection's, still up) is not the physical network: the
// server goes through the first scoped physical default, in service order.
TEST_F(VPNRouting, UnderATunnelsDefaultTheServerGoesThroughTheScopedPhysicalDefault) {
  MachostLab::MakeTun("utun3");
  MachostLab::Run({"ip", "link", "set", "utun3", "up"});
  MachostLab::Run({"ip", "route", "replace", "default", "dev", "utun3"});
  MachostLab::Machost({"service", "remove", "Wi-Fi"});
  MachostLab::Machost({"service", "set", "Wi-Fi", "en0"});
  auto configured = Configure();
  ASSERT_TRUE(configured) << configured.error().Message();
  EXPECT_EQ(configured->defaultGateway, "192.168.2.1");
  EXPECT_EQ(configured->defaultInterface, "en1");
  EXPECT_TRUE(MachostLab::KernelRoutes().contains({kServer, "192.168.2.1", "en1"}));
}

TEST_F(VPNRouting, UpdateServerRouteMovesTheServerToTheRecordedGateway) {
  ASSERT_TRUE(Configure());
  // The monitor would make the server's route on the recorded network itself; a change it has begun
  // ends before the host-change lock is free.
  routes::MonitorCancel();
  { std::lock_guard idle(routes::HostChangeMutex()); }
  routes::RecordPhysicalNetwork("192.168.2.1", "en1");
  MachostLab::ClearLog();
  testsupport::StdoutCapture console;
  ASSERT_TRUE(routes::updateServerRoute(kServer));
  EXPECT_EQ(RoutingRuns(), (std::vector<Argv>{{"sudo", "route", "-n", "delete", kHostRoute},
                                              {"sudo", "route", "-n", "delete", "default"},
                                              {"sudo", "route", "-n", "add", "default", "-interface", kTunnel},
                                              {"sudo", "route", "-n", "add", kHostRoute, "192.168.2.1"}}));
  EXPECT_EQ(MachostLab::KernelRoutes(), ConnectedLayout("192.168.2.1", "en1"));
  EXPECT_NE(console.Text().find("Route to 203.0.113.10 updated via en1 (192.168.2.1)\n"), std::string::npos);

  MachostLab::Machost({"fail", "route", "-n", "add", kHostRoute});
  auto failed = routes::updateServerRoute(kServer);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "failed to delete route to 203.0.113.10 via 192.168.2.1: exit status 1");
}

TEST_F(VPNRouting, UpdateServerRouteWithNoGatewayRunsThreeCommandsAndSucceeds) {
  testsupport::StdoutCapture console;
  ASSERT_TRUE(routes::updateServerRoute(kServer));
  EXPECT_EQ(RoutingRuns(), (std::vector<Argv>{{"sudo", "route", "-n", "delete", kHostRoute},
                                              {"sudo", "route", "-n", "delete", "default"},
                                              {"sudo", "route", "-n", "add", "default", "-interface", ""}}));
  EXPECT_EQ(console.Text(), "");
}

}  // namespace
}  // namespace routingtest
