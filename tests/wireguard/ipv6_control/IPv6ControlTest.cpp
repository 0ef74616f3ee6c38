// IPv6 of the network service behind an interface, through the stand-in's networksetup.
#include "wireguard/ipv6_control/mac/ipv6_control.h"

#include <gtest/gtest.h>

#include "support/MachostLab.h"
#include "support/StdoutCapture.h"

using testsupport::MachostLab;
using Argv = std::vector<std::string>;

namespace {

std::string IPv6Of(const std::string& service) {
  const nlohmann::json state = MachostLab::State();
  for (const auto& s : state.at("services")) {
    if (s.at("name") == service) return s.at("ipv6");
  }
  return "";
}

class IPv6Control : public testing::Test {
 protected:
  void SetUp() override { testsupport::UseMachost(); }
  testsupport::StdoutCapture console_;
};

// The networksetup runs that change a setting.
std::vector<Argv> Changes() {
  std::vector<Argv> changes;
  for (const auto& argv : MachostLab::Argvs("networksetup")) {
    if (argv.at(1).starts_with("-set")) changes.push_back(argv);
  }
  return changes;
}

TEST_F(IPv6Control, OffWhileConnectedAndTheServicesOwnSettingAfterwards) {
  ASSERT_TRUE(ipv6_control::BlockIPv6Traffic("en0"));
  EXPECT_EQ(IPv6Of("Wi-Fi"), "off");
  EXPECT_EQ(IPv6Of("USB 10/100/1000 LAN"), "automatic") << "en1 carries no network here";
  ASSERT_TRUE(ipv6_control::ResetIPv6Traffic("en0"));
  EXPECT_EQ(IPv6Of("Wi-Fi"), "automatic");
  EXPECT_EQ(Changes(), (std::vector<Argv>{{"networksetup", "-setv6off", "Wi-Fi"},
                                          {"networksetup", "-setv6automatic", "Wi-Fi"}}));
  EXPECT_EQ(console_.Text(), "✅ IPv6 disabled on en0\n🔄 IPv6 given back on en0\n");
}

// Every service in use goes off, also one configured by hand (ipconfig knows no router for it), and
// each gets its own setting back; a service whose device is down is left alone.
TEST_F(IPv6Control, EveryServiceInUseIsOffWhileConnected) {
  MachostLab lab;
  MachostLab::Machost({"service", "set", "USB 10/100/1000 LAN", "en1", "--manual", "192.168.2.1"});
  MachostLab::Machost({"router", "clear", "en1"});
  MachostLab::Run({"networksetup", "-setv6LinkLocal", "USB 10/100/1000 LAN"});
  MachostLab::Machost({"service", "set", "Ethernet 2", "en2"});
  ASSERT_TRUE(ipv6_control::BlockIPv6Traffic("en0"));
  EXPECT_EQ(IPv6Of("Wi-Fi"), "off");
  EXPECT_EQ(IPv6Of("USB 10/100/1000 LAN"), "off");
  EXPECT_EQ(IPv6Of("Ethernet 2"), "automatic");
  ASSERT_TRUE(ipv6_control::ResetIPv6Traffic("en0"));
  EXPECT_EQ(IPv6Of("Wi-Fi"), "automatic");
  EXPECT_EQ(IPv6Of("USB 10/100/1000 LAN"), "linklocal");
}

TEST_F(IPv6Control, FailuresNameTheInterfaceOrServiceStatusAndOutput) {
  for (const char* name : {"en7", ""}) {
    const std::string mapping = std::string("failed to map interface to service: no enabled network service for interface ") + name;
    EXPECT_EQ(ipv6_control::BlockIPv6Traffic(name).error().Message(), mapping);
    EXPECT_EQ(ipv6_control::ResetIPv6Traffic(name).error().Message(), mapping);
  }

  MachostLab::Machost({"fail", "--times", "1", "--status", "4", "--stdout", "Nope\n", "networksetup", "-setv6off"});
  auto blocked = ipv6_control::BlockIPv6Traffic("en1");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().Message(), "failed to disable IPv6 on en1: exit status 4\nOutput: Nope\n");
  ASSERT_TRUE(ipv6_control::ResetIPv6Traffic("en1")) << "the failed change left nothing to give back";
  EXPECT_EQ(IPv6Of("USB 10/100/1000 LAN"), "automatic");
  EXPECT_EQ(console_.Text(), "🔄 IPv6 given back on en1\n");

  ASSERT_TRUE(ipv6_control::BlockIPv6Traffic("en1"));
  MachostLab::Machost({"fail", "--status", "5", "networksetup", "-setv6automatic"});
  auto reset = ipv6_control::ResetIPv6Traffic("en1");
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().Message(), "failed to reset IPv6 on USB 10/100/1000 LAN: exit status 5\nOutput: ");
  EXPECT_EQ(IPv6Of("USB 10/100/1000 LAN"), "off");
}

}  // namespace
