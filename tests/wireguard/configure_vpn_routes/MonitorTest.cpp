// The network change monitor over the lab's two networks: switches re-made in the kernel, DNS and
// IPv6 moved in the stand-in's services, the watchdog told through its endpoint on 127.0.0.1:8765.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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
    watchdog_.Script("POST", "/input", testsupport::Reply(200, ""));
    secret_ = utils::WriteFreshWatchdogSecret().value();
  }

  // The monitor is a detached task that reads the routing state: one still running when the test
  // program ends reads it as it is destroyed. Stop it and see every monitor started here end; the
  // stop takes up to a period plus a cycle.
  void TearDown() override {
    routes::MonitorCancel();
    const std::size_t started = console_.Count("🚀 Monitoring network connection events in real-time...\n");
    const auto ended = [this] {
      return console_.Count("🛑 Stopping network monitoring...\n") + console_.Count("Failed to get interfaces:");
    };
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

  // en0 keeps its address without a router: its DNS comes back, its IPv6 stays off (in use).
  MachostLab::Machost({"router", "clear", "en0"});
  ASSERT_TRUE(WatchdogUpdate());
  EXPECT_EQ(Service(kOffice).at("dns"), own.at("dns"));
  EXPECT_EQ(Service(kOffice).at("ipv6"), "off");
  EXPECT_EQ(Service(kUsb).at("dns"), vpn);
  EXPECT_EQ(Service(kUsb).at("ipv6"), "off");

  MachostLab::Machost({"router", "clear", "en1"});
  MachostLab::Machost({"router", "set", "en0", "192.168.1.1"});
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
  utils::SetActiveIPs({"198.51.100.7"});
  utils::SetSplitTunnelingOption("include");
  Connect();
  split_tunneling::SetMacDefaultGateway("192.168.1.1");
  split_tunneling::SetWgInterfaceName(kTunnel);
  MachostLab::Machost({"fail", "--times", "1", "route", "add", "198.51.100.7"});
  base::Thread connectTask(wireguard::SplitTunneling);
  for (int i = 0; i < 500 && log_.Text().find("Route setting failed on attempt 1") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  MachostLab::Machost({"router", "clear", "en0"});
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

TEST_F(NetworkMonitor, SwitchesToEn1WhenEn0LosesItsRouter) {
  utils::SetActiveIPs({"198.51.100.7"});
  utils::SetSplitTunnelingOption("exclude");
  Connect();
  split_tunneling::SetMacDefaultGateway("192.168.1.1");
  split_tunneling::ConfigureMacOSSplitTunneling();
  ASSERT_TRUE(MachostLab::KernelRoutes().contains({"198.51.100.7", "192.168.1.1", "en0"}));

  MachostLab::Machost({"router", "clear", "en0"});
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

TEST_F(NetworkMonitor, ALostNetworkCausesNoSwitchAndItsReturnAFullOne) {
  Connect();
  MachostLab::Machost({"router", "clear", "en1"});  // en1 first: en0 alone left is no switch
  MachostLab::Machost({"router", "clear", "en0"});
  MachostLab::ClearLog();
  WaitForCycles(2);  // a whole cycle that found only the tunnel
  EXPECT_EQ(console_.Count(kSwitched), 0u);
  EXPECT_EQ(MachostLab::KernelRoutes(), ConnectedLayout());

  MachostLab::ClearLog();
  MachostLab::Machost({"router", "set", "en0", "192.168.1.1"});
  const auto update = WatchdogUpdate();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->body, kUpdateBody);
  EXPECT_EQ(RecordedNetwork(), (std::pair<std::string, std::string>{"192.168.1.1", "en0"}));
  EXPECT_EQ(console_.Count("Switching to active interface: en0\n"), 1u);
  std::vector<Argv> settings;
  for (const auto& argv : MachostLab::Argvs("networksetup")) {
    if (argv.at(1).starts_with("-set")) settings.push_back(argv);
  }
  // Both services were in use at the connect and still are: en1 kept its address.
  EXPECT_EQ(settings, (std::vector<Argv>{{"networksetup", "-setdnsservers", "Wi-Fi", "empty"},
                                         {"networksetup", "-setv6automatic", "Wi-Fi"},
                                         {"networksetup", "-setv6automatic", "USB 10/100/1000 LAN"},
                                         {"networksetup", "-setdnsservers", "Wi-Fi", "10.64.0.1"},
                                         {"networksetup", "-setv6off", "USB 10/100/1000 LAN"},
                                         {"networksetup", "-setv6off", "Wi-Fi"}}));
  EXPECT_EQ(MachostLab::KernelRoutes(), ConnectedLayout());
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

TEST_F(NetworkMonitor, AFailedInterfaceListEndsItForGood) {
  Connect();
  MachostLab::Machost({"router", "clear", "en1"});
  MachostLab::Run({"ip", "link", "set", kTunnel, "down"});
  MachostLab::Machost({"router", "clear", "en0"});
  ASSERT_TRUE(console_.WaitFor("Failed to get interfaces: no active network interfaces found\n", 5000));

  MachostLab::ClearLog();
  MachostLab::Machost({"router", "set", "en1", "192.168.2.1"});
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(MachostLab::Argvs("netstat").empty()) << "no cycle after the failure";
  EXPECT_EQ(console_.Count(kSwitched), 0u);
  EXPECT_FALSE(watchdog_.WaitForRequest("/input", 0ms));
}

TEST_F(NetworkMonitor, TheRecordedInterfaceNotFirstThenLostSwitchesToTheNewFirst) {
  MachostLab::Run({"ip", "route", "replace", "default", "via", "192.168.2.1", "dev", "en1"});
  Connect();
  EXPECT_EQ(routes::CurrentRoutingState().defaultInterface, "en1");
  WaitForCycles(2);  // the first cycle is done: en1 second in service order, no switch, en0 now watched
  EXPECT_EQ(console_.Count(kSwitched), 0u);

  MachostLab::Machost({"router", "clear", "en0"});
  const auto update = WatchdogUpdate();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->body, kUpdateBody);
  EXPECT_EQ(RecordedNetwork(), (std::pair<std::string, std::string>{"192.168.2.1", "en1"}));
  EXPECT_EQ(console_.Count("✅ Active Network Connected: en1\n"), 1u);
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
  MachostLab::Machost({"router", "clear", "en0"});
  ASSERT_TRUE(console_.WaitFor("Switching to active interface: en1\n"));
  MachostLab::ClearLog();

  ASSERT_TRUE(routes::RemoveMacVPNRouting(kTunnel));
  EXPECT_TRUE(watchdog_.WaitForRequest("/input", 0ms)) << "the switch had ended";
  const auto runs = RoutingRuns();
  ASSERT_GE(runs.size(), 8u);
  EXPECT_EQ(std::vector<Argv>(runs.end() - 8, runs.end()),
            (std::vector<Argv>{{"sudo", "route", "-n", "delete", std::string(kServer) + "/32"},
                               {"sudo", "route", "-n", "delete", "default"},
                               {"sudo", "route", "-n", "add", "default", "-interface", kTunnel},
                               {"sudo", "route", "-n", "add", std::string(kServer) + "/32", "192.168.2.1"},
                               {"sudo", "route", "-n", "delete", "default"},
                               {"sudo", "route", "-n", "delete", std::string(kServer) + "/32"},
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
  for (int i = 0; i < 500 && RoutingRuns().size() < 3; ++i) std::this_thread::sleep_for(10ms);
  // The routes are back, the tunnel still up: the monitor's next cycle finds en1 alone and waits.
  MachostLab::Machost({"router", "clear", "en0"});
  teardown.join();
  routes::MonitorCancel();

  ASSERT_TRUE(console_.WaitFor("🛑 Stopping network monitoring...\n", 5000));
  EXPECT_EQ(console_.Count(kSwitched), 0u);
  EXPECT_EQ(MachostLab::KernelRoutes(), PhysicalLayout());
  EXPECT_FALSE(watchdog_.WaitForRequest("/input", 0ms));
}

}  // namespace
}  // namespace routingtest
