// The Mac's configd acting on a connected Mac (docked, a network unplugged, a DHCP renewal, a new
// service order, configd's own start): no packet leaves a physical interface in the clear, traffic
// goes on through the tunnel, and DNS and IPv6 move only when the physical network did.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "system/SystemFixture.h"

using testsupport::MachostLab;
using namespace std::chrono_literals;

namespace systemtest {
namespace {

constexpr const char* kUsb = "USB 10/100/1000 LAN";
// An address on the internet: while connected its packets go into the tunnel, never out of en0 or en1.
constexpr const char* kInternetHost = "198.51.100.20";

bool Eventually(const std::function<bool()>& holds, std::chrono::milliseconds within = 30s) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (!holds() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
  return holds();
}

std::string Dns(const std::string& service) {
  const nlohmann::json state = MachostLab::State();  // held: the loop ranges over a part of it
  for (const auto& s : state.at("services")) {
    if (s.at("name") == service) return s.at("dns").dump();
  }
  return "";
}

// tcpdump at the routers' ends of both physical networks (lan0 faces en0, lan1 en1; they stay up
// while a Mac's link is down), of every IPv4 packet that is not to or from the server: the tunnel's
// datagrams and the key and peer services go there by the server's host route.
class ClearTraffic {
 public:
  explicit ClearTraffic(const std::filesystem::path& dir) : dir_(dir) {
    for (const char* name : {"lan0", "lan1"}) {
      const auto err = dir_ / (std::string(name) + ".err");
      auto started = exec::Start({"ip", "netns", "exec", kRouterNamespace, "tcpdump", "-n", "-U", "-i", name, "-w",
                                  (dir_ / (std::string(name) + ".pcap")).string(),
                                  std::string("ip and not host ") + MachostLab::kServer},
                                 {.stdoutPath = err.string(), .stderrPath = err.string()});
      EXPECT_TRUE(started.has_value());
      if (started) captures_.push_back(*started);
      EXPECT_TRUE(Eventually([&] { return testsupport::ReadFile(err).find("listening on") != std::string::npos; }))
          << testsupport::ReadFile(err);
    }
    auto ping = exec::Start({"ping", "-n", "-i", "0.1", "-W", "1", kInternetHost},
                            {.stdoutPath = (dir_ / "ping.out").string(), .stderrPath = (dir_ / "ping.out").string()});
    EXPECT_TRUE(ping.has_value());
    if (ping) ping_ = *ping;
  }
  ~ClearTraffic() { Stop(); }

  // Stops the watch; the packets seen in the clear, one line each.
  std::string Stop() {
    if (ping_.Pid() > 0) {
      (void)ping_.Kill(SIGTERM);
      (void)ping_.Wait();
      ping_ = exec::Process();
    }
    for (auto& capture : captures_) {
      (void)capture.Kill(SIGINT);
      (void)capture.Wait();
    }
    captures_.clear();
    std::string seen;
    for (const char* name : {"lan0", "lan1"}) {
      const auto read = exec::RunReal({"tcpdump", "-n", "-r", (dir_ / (std::string(name) + ".pcap")).string()});
      if (!read.out.empty()) seen += std::string(name) + ": " + read.out;
    }
    return seen;
  }

 private:
  std::filesystem::path dir_;
  std::vector<exec::Process> captures_;
  exec::Process ping_;
};

class Configd : public SystemFixture {
 protected:
  void Connect(const std::string& service = "Wi-Fi") {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartService());
    const auto connect = Orvoctl(ConnectSteps());
    ASSERT_FALSE(connect.failure.has_value()) << connect.out << connect.err << ServiceLog();
    ASSERT_TRUE(ServerAnswersThroughTheTunnel()) << ServiceLog();
    // The connect's DNS and IPv6 tasks run beside its last steps.
    ASSERT_TRUE(Eventually([&] { return Dns(service) != "[]"; })) << ServiceLog();
    connectionDns_ = Dns(service);
  }

  // The tunnel holds the internet again: its default and halves, the server through this gateway.
  static bool TunnelHoldsTheInternet(const std::string& gateway, const std::string& device) {
    const auto routes = MachostLab::KernelRoutes();
    return routes.contains({"default", "", "utun0"}) && routes.contains({"0.0.0.0/1", "", "utun0"}) &&
           routes.contains({"128.0.0.0/1", "", "utun0"}) && routes.contains({MachostLab::kServer, gateway, device});
  }

  // The networksetup settings made since the log was cleared.
  static std::vector<std::vector<std::string>> Settings() {
    std::vector<std::vector<std::string>> made;
    for (const auto& argv : MachostLab::Argvs("networksetup")) {
      if (argv.at(1).starts_with("-set")) made.push_back(argv);
    }
    return made;
  }

  void Disconnect() {
    const auto disconnect = Orvoctl({Step("disconnect-wireguard")});
    ASSERT_FALSE(disconnect.failure.has_value()) << disconnect.out << disconnect.err;
  }

  std::string connectionDns_;
};

// Wi-Fi is the primary, Ethernet is up beside it with its scoped default. The connect took Wi-Fi's
// default, and configd keeps no scoped copy of a primary's: Wi-Fi is still the network, nothing moves.
TEST_F(Configd, ADockedMacKeepsItsNetworkAndNothingLeaves) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  MachostLab::ClearLog();
  ClearTraffic watch(dir_.Path());
  std::this_thread::sleep_for(10s);
  EXPECT_EQ(watch.Stop(), "");
  EXPECT_EQ(ServiceOutput().find("✅ Active Network Connected:"), std::string::npos) << ServiceOutput();
  EXPECT_TRUE(Settings().empty()) << testing::PrintToString(Settings());
  EXPECT_EQ(Dns("Wi-Fi"), connectionDns_);
  EXPECT_EQ(Dns(kUsb), "[]");
  EXPECT_TRUE(TunnelHoldsTheInternet("192.168.1.1", "en0"));
}

struct Event {
  const char* name;
  std::vector<std::vector<std::string>> before;   // machost commands before the connect
  std::vector<std::vector<std::string>> machost;  // configd's event while connected
  const char* gateway;                            // the physical network afterwards
  const char* device;
  const char* connectedOn;  // the service whose DNS the connect set
  const char* movesTo;      // the service whose DNS it has afterwards
  // configd's start flushes every static route, ours with the rest: until the monitor has made them
  // again traffic goes out in the clear, so the watch begins once they are back.
  bool flushes = false;
};

class ConfigdEvent : public Configd, public testing::WithParamInterface<Event> {};

TEST_P(ConfigdEvent, LeavesNothingInTheClearAndMovesOnlyWhatChanged) {
  const Event& e = GetParam();
  for (const auto& args : e.before) MachostLab::Machost(args);
  ASSERT_NO_FATAL_FAILURE(Connect(e.connectedOn));
  MachostLab::ClearLog();
  std::optional<ClearTraffic> watch;
  if (!e.flushes) watch.emplace(dir_.Path());
  std::this_thread::sleep_for(500ms);
  for (const auto& args : e.machost) MachostLab::Machost(args);
  ASSERT_TRUE(Eventually([&] { return TunnelHoldsTheInternet(e.gateway, e.device); }))
      << ServiceOutput() << testing::PrintToString(MachostLab::KernelRoutes());
  EXPECT_NE(MachostLab::Run({"ip", "-6", "route", "show", "::/1"}).find("dev utun0"), std::string::npos);
  if (e.flushes) watch.emplace(dir_.Path());
  EXPECT_TRUE(ServerAnswersThroughTheTunnel()) << ServiceLog();
  std::this_thread::sleep_for(2s);  // quiet again: nothing more moves
  EXPECT_EQ(watch->Stop(), "") << ServiceOutput();
  if (std::string(e.movesTo) != e.connectedOn) {
    EXPECT_TRUE(Eventually([&] { return Dns(e.movesTo) == connectionDns_; })) << ServiceOutput();
    EXPECT_EQ(Dns(e.connectedOn), "[]") << "given back";
  } else {
    EXPECT_TRUE(Settings().empty()) << testing::PrintToString(Settings());
    EXPECT_EQ(Dns(e.connectedOn), connectionDns_);
    EXPECT_EQ(ServiceOutput().find("✅ Active Network Connected:"), std::string::npos) << ServiceOutput();
  }

  ASSERT_NO_FATAL_FAILURE(Disconnect());
  const auto routes = MachostLab::KernelRoutes();
  EXPECT_TRUE(routes.contains({"default", e.gateway, e.device})) << testing::PrintToString(routes);
  for (const auto& [destination, gateway, device] : routes) EXPECT_NE(device, "utun0") << destination;
  EXPECT_EQ(MachostLab::Run({"ip", "-6", "route", "show", "::/1"}), "");
}

INSTANTIATE_TEST_SUITE_P(
    WhileConnected, ConfigdEvent,
    testing::Values(
        Event{"DhcpRenewal", {}, {{"configd", "renew", "Wi-Fi"}}, "192.168.1.1", "en0", "Wi-Fi", "Wi-Fi"},
        Event{"ConfigdStarts", {}, {{"configd", "start"}}, "192.168.1.1", "en0", "Wi-Fi", "Wi-Fi", true},
        Event{"PrimaryUnplugged", {}, {{"configd", "link", "down", "en0"}}, "192.168.2.1", "en1", "Wi-Fi", kUsb},
        Event{"PrimaryByServiceOrderGone", {}, {{"configd", "order", kUsb, "Wi-Fi"}}, "192.168.2.1", "en1", "Wi-Fi",
              kUsb},
        Event{"HigherPriorityNetworkPluggedIn", {{"configd", "link", "down", "en0"}}, {{"configd", "link", "up", "en0"}},
              "192.168.1.1", "en0", kUsb, "Wi-Fi"}),
    [](const testing::TestParamInfo<Event>& p) { return p.param.name; });

}  // namespace
}  // namespace systemtest
