// The whole connection as the desktop UI drives it, from the token to a disconnect that leaves the
// host's routes as they were.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "system/SystemFixture.h"

using testsupport::MachostLab;
using namespace std::chrono_literals;

namespace systemtest {
namespace {

// The host's utun interfaces.
std::vector<std::string> TunnelInterfaces() {
  std::vector<std::string> names;
  for (const auto& link : nlohmann::json::parse(MachostLab::Run({"ip", "-j", "link", "show"}))) {
    const std::string name = link.at("ifname");
    if (name.starts_with("utun")) names.push_back(name);
  }
  return names;
}

// The caffeinate processes that still run (a zombie has ended).
std::size_t RunningCaffeinates() {
  std::size_t running = 0;
  for (const auto& start : MachostLab::Starts("caffeinate")) {
    std::ifstream stat("/proc/" + std::to_string(start.at("pid").get<pid_t>()) + "/stat");
    std::string id, name, state;
    if (stat >> id >> name >> state && state != "Z") ++running;
  }
  return running;
}

class ConnectedTunnel : public SystemFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartService());
  }
};

TEST_F(ConnectedTunnel, CommandsBringUpATunnelAndDisconnectRestoresTheRoutes) {
  const auto connect = Orvoctl(ConnectSteps());
  ASSERT_FALSE(connect.failure.has_value()) << connect.out << connect.err << ServiceLog();
  EXPECT_NE(connect.out.find("Wireguard connected"), std::string::npos) << connect.out;
  EXPECT_NE(ServiceLog().find("WireGuard tunnel started successfully!"), std::string::npos) << ServiceLog();

  // The kernel routes everything into the tunnel, except the server itself.
  const auto routes = MachostLab::KernelRoutes();
  EXPECT_TRUE(routes.contains({"default", "", "utun0"})) << ServiceLog();
  EXPECT_TRUE(routes.contains({std::string(MachostLab::kServer), "192.168.1.1", "en0"}));

  // A packet through the tunnel: the server's tunnel address answers.
  EXPECT_TRUE(ServerAnswersThroughTheTunnel()) << ServiceLog();

  // Statistics pushes reach a connected client (writers of closed clients may take a few first).
  const auto stats = Orvoctl({Listen(4)});
  EXPECT_NE(stats.out.find(R"({"name":"stats","value":"rx_bytes=)"), std::string::npos) << stats.out;

  const auto disconnect = Orvoctl({Step("disconnect-wireguard")});
  ASSERT_FALSE(disconnect.failure.has_value()) << disconnect.out << disconnect.err;
  EXPECT_NE(disconnect.out.find("Wireguard disconnected"), std::string::npos);
  EXPECT_EQ(MachostLab::KernelRoutes(), originalRoutes_) << ServiceLog();
  EXPECT_NE(ServiceLog().find("WireGuard tunnel removed successfully!"), std::string::npos);

  // No secret in what the service wrote.
  EXPECT_EQ(EverythingTheServiceWrote().find(kToken), std::string::npos);
}

// A retry of the connect while connected: the old tunnel goes completely (peer, device, routes,
// keep-awake) before the new one comes, and the host ends up with one working tunnel.
TEST_F(ConnectedTunnel, ASecondConnectReplacesTheTunnelAndDisconnectRestoresTheRoutes) {
  auto steps = ConnectSteps();
  steps.push_back(Step("connect-wireguard", "", 60));
  const auto connect = Orvoctl(steps);
  ASSERT_FALSE(connect.failure.has_value()) << connect.out << connect.err << ServiceLog();
  const std::string log = ServiceLog();
  const auto replaced = log.find("A tunnel is still up: tearing it down before connecting");
  ASSERT_NE(replaced, std::string::npos) << log;
  EXPECT_NE(log.find("Peer removed successfully: ", replaced), std::string::npos) << log;
  EXPECT_NE(log.find("WireGuard tunnel started successfully!", replaced), std::string::npos) << log;

  // The server removed the first peer and added the second.
  std::vector<std::string> peerRequests;
  for (const auto& r : ServerRecords()) {
    if (r.at("path") == "/peer/add-peer" || r.at("path") == "/peer/remove-peer") peerRequests.push_back(r.at("path"));
  }
  EXPECT_EQ(peerRequests, (std::vector<std::string>{"/peer/add-peer", "/peer/remove-peer", "/peer/add-peer"}));

  const auto routes = MachostLab::KernelRoutes();
  EXPECT_TRUE(routes.contains({"default", "", "utun0"})) << ServiceLog();
  EXPECT_TRUE(routes.contains({std::string(MachostLab::kServer), "192.168.1.1", "en0"})) << ServiceLog();
  EXPECT_EQ(TunnelInterfaces(), std::vector<std::string>{"utun0"});
  EXPECT_TRUE(ServerAnswersThroughTheTunnel()) << ServiceLog();
  for (int i = 0; i < 100 && MachostLab::Starts("caffeinate").size() < 2; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(MachostLab::Starts("caffeinate").size(), 2u);
  EXPECT_EQ(RunningCaffeinates(), 1u);

  const auto disconnect = Orvoctl({Step("disconnect-wireguard")});
  ASSERT_FALSE(disconnect.failure.has_value()) << disconnect.out << disconnect.err;
  EXPECT_EQ(MachostLab::KernelRoutes(), originalRoutes_) << ServiceLog();
  EXPECT_TRUE(TunnelInterfaces().empty());
  EXPECT_EQ(RunningCaffeinates(), 0u);
}

}  // namespace
}  // namespace systemtest
