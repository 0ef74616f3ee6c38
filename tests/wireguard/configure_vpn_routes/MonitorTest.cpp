// The network change monitor over the lab's two networks: switches re-made in the kernel, DNS and
// IPv6 moved in the stand-in's services, the watchdog told through its endpoint on 127.0.0.1:8765.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/base/Thread.h"
#include "split-tunneling/mac/macSplitTunneling.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"
#include "support/StdoutCapture.h"
#include "wireguard/configure_vpn_routes/RoutingFixture.h"
#include "wireguard/configure_vpn_routes/mac/ConfigureMacVPNRouting.h"
#include "wireguard/StartWireGuard.h"
#include "wireguard/configure_vpn_routes/mac/RoutingState.h"
#include "wireguard/dns_servers/mac/setMacDNSServers.h"
#include "wireguard/ipv6_control/mac/ipv6_control.h"
#include "wireguard/utils/HostState.h"
#include "wireguard/utils/WatchdogSecret.h"
#include "wireguard/utils/ip_storage.h"

namespace routingtest {
namespace {

namespace routes = configure_vpn_routes;
using namespace std::chrono_literals;

constexpr const char* kSwitched = "✅ Active Network Connected:";

// The physical network the host record holds for a clean-up: written before the re-route, of which
// the watchdog is then told by an update that carries nothing else.
std::pair<std::string, std::string> RecordedNetwork() {
  const auto record = utils::LoadHostState();
  if (!record || !record->connection) return {};
  return {record->connection->gateway, record->connection->gatewayInterface};
}

constexpr const char* kUpdateBody = R"({"type":"update"})";

// True once the condition holds, within 30 seconds: a look comes once a second, and a switch or a
// repair runs several commands on a loaded machine.
bool Eventually(const std::function<bool()>& holds) {
  for (int i = 0; i < 3000 && !holds(); ++i) std::this_thread::sleep_for(10ms);
  return holds();
}

nlohmann::json Service(const std::string& name) {
  const nlohmann::json state = MachostLab::State();
  for (const auto& s : state.at("services")) {
    if (s.at("name") == name) return s;
  }
  return nullptr;
}

class NetworkMonitor : public RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    // A look every second besides the routing messages, so that a case can count looks; the cases
    // of the routing messages alone set the period back.
    utils::MonitoringPeriod = 1;
    watchdog_.Script("POST", "/input", testsupport::Reply(200, ""));
    secret_ = utils::WriteFreshWatchdogSecret().value();
  }

  // The monitor is a detached task that reads the routing state: one still running when the test
  // program ends reads it as it is destroyed. Stop it and see every monitor started here end; the
  // stop takes up to a period plus a cycle.
  void TearDown() override {
    routes::MonitorCancel();
    const std::size_t started = console_.Count("🚀 Monitoring network connection events in real-time...\n");
    const auto ended = [this] { return console_.Count("🛑 Stopping network monitoring...\n"); };
    for (int i = 0; i < 6000 && ended() < started; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ended(), started) << "a monitor still runs";
  }

  // Routing as the device start-up configures it, then DNS and IPv6 on the interface it found.
  void Connect() {
    auto physical = routes::ConfigureMacVPNRouting(kTunnel, kClient, {"10.64.0.1"});
    ASSERT_TRUE(physical) << physical.error().Message();
    ASSERT_TRUE(dns_servers::SetMacDNSServers(physical->defaultInterface, {"10.64.0.1"}));
    ASSERT_TRUE(ipv6_control::BlockIPv6Traffic(physical->defaultInterface));
    ASSERT_TRUE(console_.WaitFor("defautl interface and gateway"));
  }

  // Connected with 198.51.100.7 selected for split tunnelling in this mode, as the connect hands it
  // over (en0's gateway, the tunnel); the split-tunnel routes themselves are the case's to make.
  void ConnectWithSplitTunneling(const std::string& mode) {
    utils::SetActiveIPs({"198.51.100.7"});
    utils::SetSplitTunnelingOption(mode);
    Connect();
    split_tunneling::SetMacDefaultGateway("192.168.1.1");
    split_tunneling::SetWgInterfaceName(kTunnel);
  }

  // A switch runs some twenty commands; on a loaded machine that takes a while.
  std::optional<testsupport::RecordedRequest> WatchdogUpdate() { return watchdog_.WaitForRequest("/input", 60s); }

  // True once the watchdog has had this many updates (one per switch), within 60 seconds.
  bool WatchdogUpdates(std::size_t count) const {
    for (int i = 0; i < 6000 && watchdog_.Requests().size() < count; ++i) std::this_thread::sleep_for(10ms);
    return watchdog_.Requests().size() >= count;
  }

  // Waits until the monitor has read the routing table this often in all (once per cycle).
  static void WaitForCycles(std::size_t count) {
    for (int i = 0; i < 1000 && MachostLab::Argvs("netstat").size() < count; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(MachostLab::Argvs("netstat").size(), count);
  }

  testsupport::HttpTestServer watchdog_{8765};
  std::string secret_;
  testsupport::StdoutCapture console_;
  testsupport::LogCapture log_;
};

TEST_F(NetworkMonitor, ARenamedServiceGetsItsOwnSettingsBackAfterASwitchAndBackAndAfterTheDisconnect) {
  constexpr const char* kOffice = "Office Wi-Fi";
  constexpr const char* kUsb = "USB 10/100/1000 LAN";
  MachostLab::Machost({"service", "rename", "Wi-Fi", kOffice});
  MachostLab::Run({"networksetup", "-setdnsservers", kOffice, "9.9.9.9"});
  MachostLab::Run({"networksetup", "-setv6LinkLocal", kOffice});
  const nlohmann::json own = Service(kOffice), ownUsb = Service(kUsb);
  const auto vpn = nlohmann::json::array({"10.64.0.1"});

  Connect();
  EXPECT_EQ(Service(kOffice).at("dns"), vpn);
  EXPECT_EQ(Service(kOffice).at("ipv6"), "off");
  EXPECT_EQ(Service(kUsb).at("ipv6"), "off");

  // Ethernet made the primary by the service order; en0 keeps its address: its DNS comes back, its
  // IPv6 stays off (in use).
  MachostLab::Machost({"configd", "order", kUsb, kOffice});
  ASSERT_TRUE(WatchdogUpdate());
  EXPECT_EQ(Service(kOffice).at("dns"), own.at("dns"));
  EXPECT_EQ(Service(kOffice).at("ipv6"), "off");
  EXPECT_EQ(Service(kUsb).at("dns"), vpn);
  EXPECT_EQ(Service(kUsb).at("ipv6"), "off");

  MachostLab::Machost({"configd", "order", kOffice, kUsb});
  ASSERT_TRUE(WatchdogUpdates(2));
  EXPECT_EQ(Service(kOffice).at("dns"), vpn);
  EXPECT_EQ(Service(kOffice).at("ipv6"), "off");
  EXPECT_EQ(Service(kUsb).at("dns"), ownUsb.at("dns"));
  EXPECT_EQ(Service(kUsb).at("ipv6"), "off");

  ASSERT_TRUE(routes::RemoveMacVPNRouting(kTunnel));
  EXPECT_EQ(Service(kOffice), own);
  EXPECT_EQ(Service(kUsb), ownUsb);
  // Nothing of the services is left to give back (the connection itself goes with the disconnect).
  EXPECT_TRUE(utils::LoadHostState()->services.empty());
  EXPECT_EQ(console_.Count(kSwitched), 2u);
}

// The connect's split-tunnel task is still retrying when the network changes: the switch waits
// for it, and nothing is left on the old gateway.
TEST_F(NetworkMonitor, AnIncludeSwitchDuringTheConnectsSplitTunnelTaskLeavesNothingOnTheOldGateway) {
  ConnectWithSplitTunneling("include");
  MachostLab::Machost({"fail", "--times", "1", "route", "add", "198.51.100.7"});
  base::Thread connectTask(wireguard::SplitTunneling);
  for (int i = 0; i < 500 && log_.Text().find("Route setting failed on attempt 1") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  MachostLab::Machost({"configd", "order", "USB 10/100/1000 LAN", "Wi-Fi"});
  ASSERT_TRUE(WatchdogUpdate());
  connectTask.join();

  const auto kernel = MachostLab::KernelRoutes();
  EXPECT_TRUE(kernel.contains({"default", "192.168.2.1", "en1"}));
  EXPECT_TRUE(kernel.contains({"198.51.100.7", "", kTunnel}));
  EXPECT_TRUE(kernel.contains({kServer, "192.168.2.1", "en1"}));
  for (const auto& [destination, gateway, device] : kernel) {
    EXPECT_NE(gateway, "192.168.1.1") << destination;
  }
  routes::MonitorCancel();
}

TEST_F(NetworkMonitor, SwitchesToEn1WhenConfigdMakesItThePrimary) {
  ConnectWithSplitTunneling("exclude");
  split_tunneling::ConfigureMacOSSplitTunneling();
  ASSERT_TRUE(MachostLab::KernelRoutes().contains({"198.51.100.7", "192.168.1.1", "en0"}));

  MachostLab::Machost({"configd", "order", "USB 10/100/1000 LAN", "Wi-Fi"});
  const auto update = WatchdogUpdate();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->body, kUpdateBody);
  EXPECT_EQ(RecordedNetwork(), (std::pair<std::string, std::string>{"192.168.2.1", "en1"}));
  EXPECT_EQ(update->Header("Content-Type"), "application/json");
  EXPECT_EQ(update->Header("X-Watchdog-Secret"), secret_);

  auto connected = ConnectedLayout("192.168.2.1", "en1");
  connected.insert({"198.51.100.7", "192.168.2.1", "en1"});
  EXPECT_EQ(MachostLab::KernelRoutes(), connected);
  EXPECT_EQ(Service("Wi-Fi").at("dns"), nlohmann::json::array());
  EXPECT_EQ(Service("Wi-Fi").at("ipv6"), "off") << "en0 keeps its address: still in use";
  EXPECT_EQ(Service("USB 10/100/1000 LAN").at("dns"), nlohmann::json::array({"10.64.0.1"}));
  EXPECT_EQ(Service("USB 10/100/1000 LAN").at("ipv6"), "off");
  const std::string console = console_.Text();
  for (const char* line : {"✅ Active Network Connected: en1\n", "✅ new and existing: 192.168.2.1 192.168.1.1\n",
                           "Switching to active interface: en1\n",
                           "Route to 203.0.113.10 updated via en1 (192.168.2.1)\n"}) {
    EXPECT_NE(console.find(line), std::string::npos) << line;
  }
  const auto routing = routes::CurrentRoutingState();
  EXPECT_EQ(routing.defaultGateway, "192.168.2.1");
  EXPECT_EQ(routing.defaultInterface, "en1");

  // Disconnect restores the new network, not the one connected on.
  ASSERT_TRUE(routes::RemoveMacVPNRouting(kTunnel));
  EXPECT_EQ(MachostLab::KernelRoutes(), PhysicalLayout("192.168.2.1", "en1"));
  EXPECT_EQ(Service("USB 10/100/1000 LAN").at("dns"), nlohmann::json::array());
  EXPECT_EQ(Service("USB 10/100/1000 LAN").at("ipv6"), "automatic");
  EXPECT_EQ(console_.Count(kSwitched), 1u);
}

// No network at all: nothing to move, the tunnel's halves hold. The same network back: only the
// routes it took are made again; DNS, IPv6 and the watchdog's record stay.
TEST_F(NetworkMonitor, ALostNetworkAndItsReturnMakeOnlyTheRoutesAgain) {
  Connect();
  MachostLab::Machost({"configd", "link", "down", "en1"});
  MachostLab::Machost({"configd", "link", "down", "en0"});
  MachostLab::ClearLog();
  WaitForCycles(2);
  EXPECT_EQ(console_.Count(kSwitched), 0u);
  EXPECT_TRUE(MachostLab::Argvs("sudo").empty()) << "nothing made while no network is there";

  MachostLab::Machost({"configd", "link", "up", "en0"});
  MachostLab::Machost({"configd", "link", "up", "en1"});
  ASSERT_TRUE(Eventually([] { return MachostLab::KernelRoutes() == ConnectedLayout(); })) << console_.Text();
  EXPECT_EQ(console_.Count(kSwitched), 0u);
  for (const auto& argv : MachostLab::Argvs("networksetup")) EXPECT_FALSE(argv.at(1).starts_with("-set")) << argv.at(1);
  EXPECT_FALSE(watchdog_.WaitForRequest("/input", 0ms));
  EXPECT_EQ(Service("Wi-Fi").at("dns"), nlohmann::json::array({"10.64.0.1"}));
}

// configd's re-apply of the primary's default (a DHCP renewal) and its start (every static route
// flushed) take routes of ours: the monitor makes just those again, exclude routes included.
TEST_F(NetworkMonitor, ConfigdsRenewalAndStartAreUndoneWithoutMovingAnything) {
  ConnectWithSplitTunneling("exclude");
  split_tunneling::ConfigureMacOSSplitTunneling();
  auto connected = ConnectedLayout();
  connected.insert({"198.51.100.7", "192.168.1.1", "en0"});
  ASSERT_EQ(MachostLab::KernelRoutes(), connected);

  const struct {
    std::vector<std::string> event;
    const char* line;
  } events[] = {
      {{"configd", "renew", "Wi-Fi"}, "Default route taken back into utun4\n"},
      {{"configd", "start"}, "Tunnel routes made again on utun4\n"},
  };
  for (const auto& e : events) {
    SCOPED_TRACE(e.line);
    MachostLab::ClearLog();
    MachostLab::Machost(e.event);
    EXPECT_NE(MachostLab::KernelRoutes(), connected) << "configd took routes";
    ASSERT_TRUE(Eventually([&] { return MachostLab::KernelRoutes() == connected; })) << console_.Text();
    EXPECT_NE(console_.Text().find(e.line), std::string::npos) << console_.Text();
    for (const auto& argv : MachostLab::Argvs("networksetup")) EXPECT_FALSE(argv.at(1).starts_with("-set")) << argv.at(1);
  }
  EXPECT_EQ(console_.Count(kSwitched), 0u);
  EXPECT_FALSE(watchdog_.WaitForRequest("/input", 0ms));
  EXPECT_EQ(Service("Wi-Fi").at("dns"), nlohmann::json::array({"10.64.0.1"}));
  EXPECT_EQ(Service("Wi-Fi").at("ipv6"), "off");
}

// In include mode the physical network keeps the default: configd's re-apply is left as it is.
TEST_F(NetworkMonitor, IncludeModeNeverTakesTheDefault) {
  ConnectWithSplitTunneling("include");
  split_tunneling::ConfigureMacOSSplitTunneling();
  const auto included = MachostLab::KernelRoutes();
  ASSERT_TRUE(included.contains({"default", "192.168.1.1", "en0"}));
  ASSERT_FALSE(included.contains({"0.0.0.0/1", "", kTunnel})) << "only the selected routes in the tunnel";

  MachostLab::Machost({"configd", "renew", "Wi-Fi"});
  MachostLab::ClearLog();
  WaitForCycles(2);
  EXPECT_TRUE(MachostLab::Argvs("sudo").empty());
  EXPECT_EQ(MachostLab::KernelRoutes(), included);
}

TEST_F(NetworkMonitor, QuietCyclesChangeNothingUntilStopped) {
  Connect();
  MachostLab::ClearLog();
  WaitForCycles(2);
  EXPECT_TRUE(MachostLab::Argvs("sudo").empty());
  for (const auto& argv : MachostLab::Argvs("networksetup")) {
    EXPECT_EQ(argv, (Argv{"networksetup", "-listnetworkserviceorder"})) << "nothing but the service order read";
  }

  routes::MonitorCancel();
  ASSERT_TRUE(console_.WaitFor("🛑 Stopping network monitoring...\n", 5000));
  const auto cycles = MachostLab::Argvs("netstat").size();
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(MachostLab::Argvs("netstat").size(), cycles) << "no cycle after the stop";
  EXPECT_EQ(console_.Count(kSwitched), 0u);
}

// A look that fails (netstat cut at its limit, say) is tried again: the tunnel stays guarded.
TEST_F(NetworkMonitor, AFailedLookIsTriedAgainAtTheNextCycle) {
  Connect();
  MachostLab::Machost({"fail", "--times", "1", "--status", "2", "netstat"});
  ASSERT_TRUE(console_.WaitFor("Failed to get interfaces: failed to read the routing table: exit status 2\n", 5000));
  MachostLab::Machost({"configd", "renew", "Wi-Fi"});
  EXPECT_TRUE(Eventually([] { return MachostLab::KernelRoutes() == ConnectedLayout(); })) << console_.Text();
}

// Connected on Ethernet while Wi-Fi was away; Wi-Fi, first in service order, comes back and configd
// makes it the primary: everything moves to it.
TEST_F(NetworkMonitor, AHigherPriorityNetworkPluggedInTakesTheConnection) {
  MachostLab::Machost({"configd", "link", "down", "en0"});
  Connect();
  EXPECT_EQ(routes::CurrentRoutingState().defaultInterface, "en1");
  WaitForCycles(2);
  EXPECT_EQ(console_.Count(kSwitched), 0u);

  MachostLab::Machost({"configd", "link", "up", "en0"});
  const auto update = WatchdogUpdate();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->body, kUpdateBody);
  EXPECT_EQ(RecordedNetwork(), (std::pair<std::string, std::string>{"192.168.1.1", "en0"}));
  EXPECT_EQ(console_.Count("✅ Active Network Connected: en0\n"), 1u);
  EXPECT_TRUE(Eventually([] { return MachostLab::KernelRoutes() == ConnectedLayout(); }));
  EXPECT_EQ(Service("Wi-Fi").at("dns"), nlohmann::json::array({"10.64.0.1"}));
  EXPECT_EQ(Service("USB 10/100/1000 LAN").at("dns"), nlohmann::json::array());
}

TEST_F(NetworkMonitor, ANewConfigurationStopsTheEarlierMonitor) {
  Connect();
  // Connected again without a disconnect, over the physical default route.
  MachostLab::Run({"ip", "route", "replace", "default", "via", "192.168.1.1", "dev", "en0"});
  Connect();
  EXPECT_EQ(console_.Count("🚀 Monitoring network connection events in real-time...\n"), 2u);
  ASSERT_TRUE(console_.WaitFor("🛑 Stopping network monitoring...\n", 5000));
  MachostLab::ClearLog();
  WaitForCycles(2);
  EXPECT_EQ(console_.Count("🛑 Stopping network monitoring...\n"), 1u) << "the new one runs on";

  routes::MonitorCancel();
  EXPECT_TRUE(console_.WaitFor("🛑 Stopping network monitoring...\n", 5000, 2));
}

TEST_F(NetworkMonitor, ATeardownWaitsForASwitchInProgressAndRestoresTheNewNetwork) {
  Connect();
  MachostLab::Machost({"delay", "--times", "1", "2.5", "networksetup", "-setdnsservers"});
  MachostLab::Machost({"configd", "order", "USB 10/100/1000 LAN", "Wi-Fi"});
  ASSERT_TRUE(console_.WaitFor("Switching to active interface: en1\n"));
  MachostLab::ClearLog();

  ASSERT_TRUE(routes::RemoveMacVPNRouting(kTunnel));
  EXPECT_TRUE(watchdog_.WaitForRequest("/input", 0ms)) << "the switch had ended";
  const auto runs = RoutingRuns();
  ASSERT_GE(runs.size(), 12u);
  EXPECT_EQ(std::vector<Argv>(runs.end() - 12, runs.end()),
            (std::vector<Argv>{{"sudo", "route", "-n", "delete", std::string(kServer) + "/32"},
                               {"sudo", "route", "-n", "delete", "default"},
                               {"sudo", "route", "-n", "add", "default", "-interface", kTunnel},
                               {"sudo", "route", "-n", "add", std::string(kServer) + "/32", "192.168.2.1"},
                               {"sudo", "route", "-n", "delete", "default"},
                               {"sudo", "route", "-n", "delete", std::string(kServer) + "/32"},
                               {"sudo", "route", "-n", "delete", "-net", "0.0.0.0/1"},
                               {"sudo", "route", "-n", "delete", "-net", "128.0.0.0/1"},
                               {"sudo", "route", "-n", "delete", "-inet6", "::/1"},
                               {"sudo", "route", "-n", "delete", "-inet6", "8000::/1"},
                               {"sudo", "route", "-n", "add", "default", "192.168.2.1"},
                               {"sudo", "ifconfig", kTunnel, "down"}}));
  EXPECT_EQ(MachostLab::KernelRoutes(), PhysicalLayout("192.168.2.1", "en1"));
}

// The disconnect sequence fires the monitor's signal only after the teardown has returned.
TEST_F(NetworkMonitor, ASwitchDueDuringATeardownDoesNotRunAfterIt) {
  Connect();
  MachostLab::ClearLog();
  MachostLab::Machost({"delay", "--times", "1", "2", "ifconfig", kTunnel, "down"});  // within ifconfig's 3 s limit
  std::thread teardown([] { EXPECT_TRUE(routes::RemoveMacVPNRouting(kTunnel)); });
  for (int i = 0; i < 500 && RoutingRuns().size() < 7; ++i) std::this_thread::sleep_for(10ms);
  // The routes are back, the tunnel still up: configd makes en1 the primary, and the monitor's next
  // cycle finds the network changed and waits for the teardown.
  MachostLab::Machost({"configd", "order", "USB 10/100/1000 LAN", "Wi-Fi"});
  teardown.join();
  routes::MonitorCancel();

  ASSERT_TRUE(console_.WaitFor("🛑 Stopping network monitoring...\n", 5000));
  EXPECT_EQ(console_.Count(kSwitched), 0u);
  EXPECT_EQ(MachostLab::KernelRoutes(), PhysicalLayout("192.168.2.1", "en1")) << "configd's primary";
  EXPECT_FALSE(watchdog_.WaitForRequest("/input", 0ms));
}

// With the safety net a minute away, a quiet connected host costs no tool at all, and configd's
// re-apply and an unplugged network are handled on the kernel's messages alone.
TEST_F(NetworkMonitor, RoutingMessagesWakeItAndAQuietHostCostsNoTool) {
  utils::MonitoringPeriod = 60;
  Connect();
  WaitForCycles(1);  // the first look, at the start
  MachostLab::ClearLog();
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(MachostLab::Argvs("netstat").empty());
  EXPECT_TRUE(MachostLab::Argvs("networksetup").empty());

  const auto start = std::chrono::steady_clock::now();
  MachostLab::Machost({"configd", "renew", "Wi-Fi"});
  ASSERT_TRUE(Eventually([] { return MachostLab::KernelRoutes() == ConnectedLayout(); })) << console_.Text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "long before the next slow look";

  MachostLab::Machost({"configd", "link", "down", "en0"});
  ASSERT_TRUE(WatchdogUpdate());
  EXPECT_EQ(RecordedNetwork(), (std::pair<std::string, std::string>{"192.168.2.1", "en1"}));
  EXPECT_TRUE(Eventually([] { return MachostLab::KernelRoutes().contains({"default", "", kTunnel}); }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 40s);

  // The monitor ends at once when stopped, without waiting for its slow look.
  routes::MonitorCancel();
  EXPECT_TRUE(console_.WaitFor("🛑 Stopping network monitoring...\n", 2000));
}

// configd's start flushes every route of ours while the monitor is in the middle of taking the
// default back: the messages of that change bring the monitor back at once, not at its slow look a
// minute later.
TEST_F(NetworkMonitor, ConfigdActingInTheMiddleOfARepairIsRepairedToo) {
  utils::MonitoringPeriod = 60;
  Connect();
  WaitForCycles(1);
  MachostLab::Machost({"delay", "--times", "1", "3", "route", "-n", "add", "default", "-interface"});
  MachostLab::Machost({"configd", "renew", "Wi-Fi"});
  std::this_thread::sleep_for(1200ms);  // the take-back's add is held
  MachostLab::Machost({"configd", "start"});
  EXPECT_TRUE(Eventually([] { return MachostLab::KernelRoutes() == ConnectedLayout(); })) << console_.Text();
  EXPECT_NE(console_.Text().find("Tunnel routes made again on utun4\n"), std::string::npos);
}

// A change that makes no routing message (Wi-Fi switched off in the settings alone) waits for the
// slow look, which finds it.
TEST_F(NetworkMonitor, AChangeWithoutARoutingMessageIsFoundByTheSlowLook) {
  utils::MonitoringPeriod = 2;
  Connect();
  MachostLab::Machost({"service", "set", "Wi-Fi", "en0", "--disabled"});
  const auto update = WatchdogUpdate();
  ASSERT_TRUE(update);
  EXPECT_EQ(RecordedNetwork(), (std::pair<std::string, std::string>{"192.168.2.1", "en1"}));
  EXPECT_EQ(console_.Count("✅ Active Network Connected: en1\n"), 1u);
}

}  // namespace
}  // namespace routingtest
