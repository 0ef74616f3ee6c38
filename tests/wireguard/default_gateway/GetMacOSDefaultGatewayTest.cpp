// GetMacOSDefaultGateway against the stand-in's route(8), over the lab's real default route.
#include "wireguard/default_gateway/mac/GetMacOSDefaultGateway.h"

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/MachostLab.h"

using testsupport::MachostLab;

namespace {

void NextRouteGet(const std::string& stdoutText) {
  MachostLab::Machost({"fail", "--status", "0", "--stdout", stdoutText, "--times", "1", "route", "-n", "get"});
}

TEST(GetMacOSDefaultGateway, ReadsTheGatewayOfTheKernelsDefaultRoute) {
  MachostLab lab;
  testsupport::LogCapture log;
  auto gateway = default_gateway::GetMacOSDefaultGateway();
  ASSERT_TRUE(gateway) << gateway.error().Message();
  EXPECT_EQ(*gateway, "192.168.1.1");
  const auto runs = MachostLab::Runs("route");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv, (std::vector<std::string>{"route", "-n", "get", "default"}));
  EXPECT_NE(log.Text().find("Route command output: \n" + runs[0].record.at("stdout").get<std::string>()),
            std::string::npos);

  MachostLab::Run({"ip", "route", "replace", "default", "via", "192.168.2.1", "dev", "en1"});
  EXPECT_EQ(default_gateway::GetMacOSDefaultGateway().value_or(""), "192.168.2.1");
}

TEST(GetMacOSDefaultGateway, WithoutADefaultRouteNothingIsFound) {
  MachostLab lab;
  MachostLab::Run({"ip", "route", "del", "default"});
  auto gateway = default_gateway::GetMacOSDefaultGateway();
  ASSERT_FALSE(gateway);
  EXPECT_EQ(gateway.error().Message(), "default gateway not found");
  EXPECT_NE(MachostLab::Runs("route").at(0).record.at("stderr").get<std::string>().find("not in table"),
            std::string::npos);
}

TEST(GetMacOSDefaultGateway, ATunnelsDefaultRouteInTheKernelIsNotThePhysicalOne) {
  MachostLab lab;
  MachostLab::MakeTun("utun4");
  MachostLab::Run({"ip", "link", "set", "utun4", "up"});
  MachostLab::Run({"ip", "route", "replace", "default", "dev", "utun4"});
  auto gateway = default_gateway::GetMacOSDefaultGateway();
  ASSERT_FALSE(gateway) << *gateway;
  EXPECT_EQ(gateway.error().Message(), "default route goes through tunnel interface utun4");
}

TEST(GetMacOSDefaultGateway, TakesTheFirstGatewayLineWithASecondField) {
  testsupport::UseMachost();
  const struct {
    const char* output;
    const char* gateway;  // null: the error below
    const char* error = "default gateway not found";
  } cases[] = {
      {"   route to: default\n    gateway:\n  interface: en0\n    gateway: 10.0.0.1 extra\n", "10.0.0.1"},
      {"gateway: 10.0.0.1\ngateway: 10.0.0.2\n", "10.0.0.1"},
      {"  x-gateway:\t10.0.0.3  \n", "10.0.0.3"},
      {"gateway:\n", nullptr},
      {"", nullptr},
      // Only the physical network's route is taken: not a tunnel's, with or without a gateway line,
      // nor one whose gateway is no IPv4 address.
      {"   route to: default\ndestination: default\n  interface: utun3\n      flags: <UP,DONE,STATIC>\n", nullptr,
       "default route goes through tunnel interface utun3"},
      {"    gateway: 10.64.0.1\n  interface: utun3\n", nullptr, "default route goes through tunnel interface utun3"},
      {"    gateway: link#12\n  interface: en0\n", nullptr, "default gateway link#12 is not an IPv4 address"},
      {"    gateway: fe80::1%en0\n  interface: en0\n", nullptr, "default gateway fe80::1%en0 is not an IPv4 address"},
  };
  for (const auto& c : cases) {
    NextRouteGet(c.output);
    auto gateway = default_gateway::GetMacOSDefaultGateway();
    if (c.gateway == nullptr) {
      ASSERT_FALSE(gateway) << c.output;
      EXPECT_EQ(gateway.error().Message(), c.error);
    } else {
      ASSERT_TRUE(gateway) << c.output << gateway.error().Message();
      EXPECT_EQ(*gateway, c.gateway);
    }
  }
}

TEST(GetMacOSDefaultGateway, AFailingRouteGivesItsOwnErrorUnwrapped) {
  testsupport::UseMachost();
  MachostLab::Machost({"fail", "--status", "64", "--stdout", "gateway: 10.0.0.1", "route", "-n", "get"});
  auto gateway = default_gateway::GetMacOSDefaultGateway();
  ASSERT_FALSE(gateway);
  EXPECT_EQ(gateway.error().Message(), "exit status 64");
}

}  // namespace
