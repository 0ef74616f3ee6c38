// Connections on host shapes that real Macs show and the lab's plain two networks do not: a second
// service configured by hand, a first service in the user's order that is not the lowest interface,
// and another VPN holding the primary default route.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "system/SystemFixture.h"

using testsupport::MachostLab;
using namespace std::chrono_literals;

namespace systemtest {
namespace {

constexpr const char* kUsb = "USB 10/100/1000 LAN";

std::string Setting(const std::string& service, const std::string& key) {
  const nlohmann::json state = MachostLab::State();  // held: the loop ranges over a part of it
  for (const auto& s : state.at("services")) {
    if (s.at("name") == service) return s.at(key).dump();
  }
  return "";
}

// The DNS and IPv6 tasks of a connect run beside its last steps: wait for the setting.
bool Eventually(const std::string& service, const std::string& key, const std::string& value) {
  for (int i = 0; i < 100 && Setting(service, key) != value; ++i) std::this_thread::sleep_for(100ms);
  return Setting(service, key) == value;
}

class RealMacShapes : public SystemFixture {
 protected:
  void Connect() {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartService());
    const auto connect = Orvoctl(ConnectSteps());
    ASSERT_FALSE(connect.failure.has_value()) << connect.out << connect.err << ServiceLog();
    ASSERT_NE(ServiceLog().find("WireGuard tunnel started successfully!"), std::string::npos) << ServiceLog();
  }

  void Disconnect() {
    const auto disconnect = Orvoctl({Step("disconnect-wireguard")});
    ASSERT_FALSE(disconnect.failure.has_value()) << disconnect.out << disconnect.err;
  }
};

// Wi-Fi by DHCP carries the connection; the Ethernet service beside it has its address and router
// typed in, so ipconfig knows no router for it. It is in use all the same: IPv6 goes off on both.
TEST_F(RealMacShapes, AHandConfiguredServiceBesideWiFiHasIPv6OffWhileConnected) {
  MachostLab::Machost({"service", "set", kUsb, "en1", "--manual", "192.168.2.1"});
  MachostLab::Machost({"router", "clear", "en1"});
  MachostLab::Run({"networksetup", "-setv6LinkLocal", kUsb});
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_TRUE(MachostLab::KernelRoutes().contains({MachostLab::kServer, "192.168.1.1", "en0"})) << ServiceLog();
  EXPECT_TRUE(Eventually("Wi-Fi", "ipv6", "\"off\"")) << ServiceLog();
  EXPECT_TRUE(Eventually(kUsb, "ipv6", "\"off\"")) << ServiceLog();
  EXPECT_TRUE(ServerAnswersThroughTheTunnel()) << ServiceLog();

  ASSERT_NO_FATAL_FAILURE(Disconnect());
  EXPECT_EQ(Setting("Wi-Fi", "ipv6"), "\"automatic\"");
  EXPECT_EQ(Setting(kUsb, "ipv6"), "\"linklocal\"") << "its own setting back";
  EXPECT_EQ(MachostLab::KernelRoutes(), originalRoutes_) << ServiceLog();
}

// The USB adapter en9 is first in the service order and configd's primary; Wi-Fi en0 (the lower
// index) is up too. When en9 is unplugged configd makes en0 the primary, the monitor moves the
// server's route to en0's router and the tunnel carries traffic again.
TEST_F(RealMacShapes, ThePrimaryFirstServiceUnpluggedTheServerRouteMovesToTheNextInServiceOrder) {
  MachostLab::Run({"ip", "link", "set", "en1", "down"});
  MachostLab::Run({"ip", "link", "set", "en1", "name", "en9"});
  MachostLab::Run({"ip", "link", "set", "en9", "up"});
  MachostLab::Machost({"router", "clear", "en1"});
  MachostLab::Machost({"router", "set", "en9", "192.168.2.1"});
  MachostLab::Machost({"service", "set", kUsb, "en9"});
  MachostLab::Machost({"configd", "order", kUsb, "Wi-Fi"});

  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_TRUE(MachostLab::KernelRoutes().contains({MachostLab::kServer, "192.168.2.1", "en9"})) << ServiceLog();
  ASSERT_TRUE(ServerAnswersThroughTheTunnel()) << ServiceLog();
  for (int i = 0; i < 100 && Setting(kUsb, "dns") == "[]"; ++i) std::this_thread::sleep_for(100ms);
  const std::string connectionDns = Setting(kUsb, "dns");
  ASSERT_NE(connectionDns, "[]") << ServiceLog();

  MachostLab::Machost({"configd", "link", "down", "en9"});
  const std::string moved = "Route to 203.0.113.10 updated via en0 (192.168.1.1)\n";
  for (int i = 0; i < 300 && ServiceOutput().find(moved) == std::string::npos; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_NE(ServiceOutput().find(moved), std::string::npos) << ServiceOutput();
  EXPECT_TRUE(MachostLab::KernelRoutes().contains({MachostLab::kServer, "192.168.1.1", "en0"}));
  EXPECT_TRUE(ServerAnswersThroughTheTunnel()) << ServiceLog();
  EXPECT_TRUE(Eventually("Wi-Fi", "dns", connectionDns)) << ServiceLog();
  EXPECT_EQ(Setting(kUsb, "dns"), "[]") << "given back";

  ASSERT_NO_FATAL_FAILURE(Disconnect());
  EXPECT_TRUE(MachostLab::KernelRoutes().contains({"default", "192.168.1.1", "en0"})) << ServiceLog();
}

// Another VPN's utun holds the internet, by the primary default or by two halves beside the
// physical default: the connect is refused with an error that names it, before the peer is
// registered or anything on the host changes.
TEST_F(RealMacShapes, AConnectUnderAnotherVpnIsRefusedAndChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_NO_FATAL_FAILURE(StartService());
  auto probe = ConnectSteps();
  probe.pop_back();
  const auto probed = Orvoctl(probe);
  ASSERT_FALSE(probed.failure.has_value()) << probed.out << probed.err;
  MachostLab::MakeTun("utun3");
  MachostLab::Run({"ifconfig", "utun3", "up"});

  const struct {
    const char* shape;
    std::vector<std::vector<std::string>> routes;
    const char* refusal;
  } cases[] = {
      {"its default",
       {{"route", "-n", "delete", "default"}, {"route", "-n", "add", "default", "-interface", "utun3"}},
       "connect refused: another VPN's interface utun3 holds the default route; disconnect that VPN first"},
      {"its two halves",
       {{"route", "-n", "add", "-net", "0.0.0.0/1", "-interface", "utun3"},
        {"route", "-n", "add", "-net", "128.0.0.0/1", "-interface", "utun3"}},
       "connect refused: another VPN's interface utun3 holds the routes to the internet; disconnect that VPN first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    MachostLab::Run({"ip", "route", "flush", "dev", "utun3"});
    MachostLab::Run({"ip", "route", "replace", "default", "via", "192.168.1.1", "dev", "en0"});
    for (const auto& argv : c.routes) MachostLab::Run(argv);
    const auto routes = MachostLab::KernelRoutes();
    const std::string table = MachostLab::Run({"netstat", "-rn", "-f", "inet"});
    const auto services = MachostLab::State().at("services");
    MachostLab::ClearLog();

    const auto connect = Orvoctl({Step("connect-wireguard", "", 60)});
    ASSERT_FALSE(connect.failure.has_value()) << connect.out << connect.err;
    EXPECT_NE(ServiceLog().find(c.refusal), std::string::npos) << ServiceLog();
    EXPECT_EQ(MachostLab::KernelRoutes(), routes);
    EXPECT_EQ(MachostLab::Run({"netstat", "-rn", "-f", "inet"}), table);
    EXPECT_EQ(MachostLab::State().at("services"), services);
    for (const auto& record : ServerRecords()) EXPECT_NE(record.at("path"), "/peer/add-peer");
    EXPECT_TRUE(MachostLab::Argvs("sudo").empty()) << "no route or interface command";
    for (const auto& argv : MachostLab::Argvs("networksetup")) EXPECT_FALSE(argv.at(1).starts_with("-set")) << argv.at(1);
    EXPECT_TRUE(MachostLab::Argvs("launchctl").empty()) << "not even the watchdog kickstarted";
  }
}

// A DSL line: the PPPoE service (on its Ethernet port) brings up ppp0, which carries the default.
// ppp0 is the physical network, not another VPN: the connect goes through it and sets the DNS of the
// PPPoE service, and the disconnect gives everything back.
TEST_F(RealMacShapes, APppoeLineConnectsAndIsGivenBack) {
  // The lab's Wi-Fi link becomes the PPP link; the Ethernet service is switched off.
  MachostLab::Run({"ip", "link", "set", "en0", "down"});
  MachostLab::Run({"ip", "link", "set", "en0", "name", "ppp0"});
  MachostLab::Run({"ip", "link", "set", "ppp0", "up"});
  MachostLab::Run({"ip", "route", "replace", "default", "via", "192.168.1.1", "dev", "ppp0"});
  MachostLab::Machost({"service", "remove", "Wi-Fi"});
  MachostLab::Machost({"service", "set", kUsb, "en1", "--disabled"});
  MachostLab::Machost({"service", "set", "DSL", "en0", "--port", "PPPoE"});
  MachostLab::Run({"networksetup", "-setdnsservers", "DSL", "9.9.9.9"});
  const auto before = MachostLab::KernelRoutes();

  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_TRUE(MachostLab::KernelRoutes().contains({MachostLab::kServer, "192.168.1.1", "ppp0"})) << ServiceLog();
  EXPECT_TRUE(MachostLab::KernelRoutes().contains({"default", "", "utun0"}));
  EXPECT_TRUE(ServerAnswersThroughTheTunnel()) << ServiceLog();
  const std::string own = "[\"9.9.9.9\"]";
  for (int i = 0; i < 100 && Setting("DSL", "dns") == own; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_NE(Setting("DSL", "dns"), own) << "the connection's DNS on the PPPoE service" << ServiceLog();

  ASSERT_NO_FATAL_FAILURE(Disconnect());
  EXPECT_EQ(MachostLab::KernelRoutes(), before) << ServiceLog();
  EXPECT_EQ(Setting("DSL", "dns"), "[\"9.9.9.9\"]") << "its own DNS back";
}

}  // namespace
}  // namespace systemtest
