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

TEST_F(IPv6Control, OffWhileConnectedAndAutomaticAfterwards) {
  ASSERT_TRUE(ipv6_control::BlockIPv6Traffic("en0"));
  EXPECT_EQ(IPv6Of("Wi-Fi"), "off");
  EXPECT_EQ(IPv6Of("USB 10/100/1000 LAN"), "automatic");
  ASSERT_TRUE(ipv6_control::ResetIPv6Traffic("en0"));
  EXPECT_EQ(IPv6Of("Wi-Fi"), "automatic");
  EXPECT_EQ(MachostLab::Argvs("networksetup"), (std::vector<Argv>{{"networksetup", "-listallhardwareports"},
                                                                  {"networksetup", "-setv6off", "Wi-Fi"},
                                                                  {"networksetup", "-listallhardwareports"},
                                                                  {"networksetup", "-setv6automatic", "Wi-Fi"}}));
  EXPECT_EQ(console_.Text(), "✅ IPv6 disabled on en0\n🔄 IPv6 reset to automatic on en0\n");
}

TEST_F(IPv6Control, FailuresNameTheInterfaceStatusAndOutput) {
  MachostLab::Machost({"fail", "--status", "4", "--stdout", "Nope\n", "networksetup", "-setv6off"});
  MachostLab::Machost({"fail", "--status", "5", "networksetup", "-setv6automatic"});
  auto blocked = ipv6_control::BlockIPv6Traffic("en1");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().Message(), "failed to disable IPv6 on en1: exit status 4\nOutput: Nope\n");
  auto reset = ipv6_control::ResetIPv6Traffic("en1");
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().Message(), "failed to reset IPv6 on en1: exit status 5\nOutput: ");

  for (const char* name : {"en7", ""}) {
    const std::string mapping = std::string("failed to map interface to service: could not find service for interface ") + name;
    EXPECT_EQ(ipv6_control::BlockIPv6Traffic(name).error().Message(), mapping);
    EXPECT_EQ(ipv6_control::ResetIPv6Traffic(name).error().Message(), mapping);
  }
  EXPECT_EQ(IPv6Of("USB 10/100/1000 LAN"), "automatic");
  EXPECT_EQ(console_.Text(), "");
}

}  // namespace
