// GetInterfaceGateway and GetAllInterfaces over the namespace's real interfaces and the stand-in's
// DHCP routers.
#include "wireguard/configure_vpn_routes/mac/InterfaceQueries.h"

#include <gtest/gtest.h>

#include <filesystem>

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

void Up(const std::string& name) { MachostLab::Run({"ip", "link", "set", name, "up"}); }

// The interfaces whose router was asked, in order.
Names RoutersAsked() {
  Names names;
  for (const auto& argv : MachostLab::Argvs("ipconfig")) names.push_back(argv.at(2));
  return names;
}

TEST(GetInterfaceGateway, AnswersTheRouterTrimmed) {
  MachostLab lab;
  auto router = configure_vpn_routes::GetInterfaceGateway("en1");
  ASSERT_TRUE(router) << router.error().Message();
  EXPECT_EQ(*router, "192.168.2.1");
  EXPECT_EQ(MachostLab::Argvs("ipconfig"), (std::vector<Names>{{"ipconfig", "getoption", "en1", "router"}}));

  MachostLab::Machost({"fail", "--status", "0", "--stdout", "  10.1.1.1 \n\n", "ipconfig"});
  EXPECT_EQ(configure_vpn_routes::GetInterfaceGateway("en0").value_or(""), "10.1.1.1");
}

TEST(GetInterfaceGateway, FailsWithoutARouterOrWithBlankOutput) {
  MachostLab lab;
  MachostLab::Machost({"router", "clear", "en0"});
  auto none = configure_vpn_routes::GetInterfaceGateway("en0");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "failed to get gateway for en0: exit status 1");

  MachostLab::Machost({"fail", "--status", "0", "--stdout", " \n\t\n", "ipconfig"});
  auto blank = configure_vpn_routes::GetInterfaceGateway("en1");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Message(), "no gateway found for en1");
}

TEST(GetInterfaceGateway, TheNameReachesIpconfigAsOneArgumentAndNoShell) {
  MachostLab lab;
  const std::string marker = "/var/run/shell-ran";
  const std::string name = "en0; touch " + marker + " $(touch " + marker + ")";
  auto router = configure_vpn_routes::GetInterfaceGateway(name);
  ASSERT_FALSE(router);
  EXPECT_EQ(router.error().Message(), "failed to get gateway for " + name + ": exit status 1");
  EXPECT_EQ(MachostLab::Argvs("ipconfig"), (std::vector<Names>{{"ipconfig", "getoption", name, "router"}}));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(GetAllInterfaces, ListsUpInterfacesWithARouterAndSkipsOtherTunnelsAndVirtualNames) {
  MachostLab lab;
  RecordTunnelName("utun4");
  for (const char* tun : {"utun4", "utun3", "utun41"}) {
    MachostLab::MakeTun(tun);
    Up(tun);
  }
  for (const char* name : {"bridge100", "br-1", "docker0", "vpn0", "tap0", "virbr0", "en2"}) {
    MachostLab::Run({"ip", "tuntap", "add", "dev", name, "mode", "tap"});
    MachostLab::Machost({"router", "set", name, "10.9.9.1"});
    if (std::string(name) != "en2") Up(name);  // en2 stays down
  }
  MachostLab::ClearLog();

  auto list = configure_vpn_routes::GetAllInterfaces();
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_EQ(*list, (Names{"en0", "en1", "bridge100"}));
  EXPECT_EQ(RoutersAsked(), (Names{"en0", "en1", "bridge100"}));

  // Without a physical network the tunnels are what is left: every name holding the tunnel's.
  for (const char* name : {"en0", "en1", "bridge100"}) MachostLab::Machost({"router", "clear", name});
  list = configure_vpn_routes::GetAllInterfaces();
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_EQ(*list, (Names{"utun4", "utun41"}));

  for (const char* tun : {"utun4", "utun41"}) MachostLab::Run({"ip", "link", "set", tun, "down"});
  list = configure_vpn_routes::GetAllInterfaces();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().Message(), "no active network interfaces found");
}

TEST(GetAllInterfaces, AnInterfaceWhoseRouterQueryFailsIsLeftOutSilently) {
  MachostLab lab;
  RecordTunnelName("utun4");
  MachostLab::Machost({"fail", "ipconfig", "getoption", "en0"});
  auto list = configure_vpn_routes::GetAllInterfaces();
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_EQ(*list, (Names{"en1"}));

  MachostLab::Machost({"fail", "--status", "0", "--stdout", "", "ipconfig", "getoption", "en1"});
  list = configure_vpn_routes::GetAllInterfaces();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().Message(), "no active network interfaces found");
}

TEST(GetAllInterfaces, WithNoTunnelNameRecordedEveryUpInterfaceIsATunnelCandidate) {
  MachostLab lab;
  RecordTunnelName("");
  MachostLab::MakeTun("utun4");
  Up("utun4");
  MachostLab::ClearLog();
  auto list = configure_vpn_routes::GetAllInterfaces();
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_EQ(*list, (Names{"en0", "en1", "utun4"}));
  EXPECT_TRUE(RoutersAsked().empty());
}

}  // namespace
