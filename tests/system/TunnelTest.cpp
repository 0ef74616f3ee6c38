// The whole connection as the desktop UI drives it, from the token to a disconnect that leaves the
// host's routes as they were.
#include <gtest/gtest.h>

#include "system/SystemFixture.h"

using testsupport::MachostLab;

namespace systemtest {
namespace {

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

}  // namespace
}  // namespace systemtest
