// IPv6 of the network service behind an interface, through the stand-in's networksetup.
#include "wireguard/ipv6_control/mac/ipv6_control.h"

#include <gtest/gtest.h>

#include "support/LogCapture.h"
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
    EXPECT_TRUE(ipv6_control::ResetIPv6Traffic(name)) << "nothing recorded, nothing to give back";
  }
  EXPECT_TRUE(Changes().empty());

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

// A setting that cannot be read (networksetup failed, or shows a mode it does not know) could never
// be given back: that service keeps IPv6 as it is and the user is told which one and why; every
// other service in use is decided on its own.
TEST_F(IPv6Control, AServiceWhoseSettingCannotBeReadKeepsIt) {
  MachostLab lab;
  const std::string usb = "USB 10/100/1000 LAN";
  const struct {
    std::string service, other;
    Argv fault;
    std::string cause;
  } cases[] = {
      {"Wi-Fi", usb, {"--status", "0", "--stdout", "IPv6: Sometimes\n"}, "unknown IPv6 setting of \"Wi-Fi\": \"Sometimes\""},
      {usb, "Wi-Fi", {"--status", "4"}, "failed to read IPv6 of \"USB 10/100/1000 LAN\": exit status 4\nOutput: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    Argv fault = {"fail"};
    fault.insert(fault.end(), c.fault.begin(), c.fault.end());
    fault.insert(fault.end(), {"networksetup", "-getinfo", c.service});
    MachostLab::Machost(fault);
    MachostLab::ClearLog();
    testsupport::LogCapture log;

    auto blocked = ipv6_control::BlockIPv6Traffic("en0");
    const std::string unchanged = "IPv6 of \"" + c.service + "\" not switched off: its own setting could not be read";
    EXPECT_EQ(Changes(), (std::vector<Argv>{{"networksetup", "-setv6off", c.other}}));
    EXPECT_NE(log.Text().find(unchanged + ": " + c.cause + "\n"), std::string::npos) << log.Text();
    EXPECT_EQ(log.Count("from mac: " + unchanged + "\n"), 1u) << log.Text();
    if (c.service == "Wi-Fi") {
      ASSERT_FALSE(blocked) << "the result is that of en0's own service";
      EXPECT_EQ(blocked.error().Message(), unchanged + ": " + c.cause);
    } else {
      EXPECT_TRUE(blocked);
    }

    MachostLab::Machost({"clear-faults"});
    ASSERT_TRUE(ipv6_control::ResetIPv6Traffic("en0"));
    EXPECT_EQ(IPv6Of(c.service), "automatic");
    EXPECT_EQ(IPv6Of(c.other), "automatic");
    EXPECT_EQ(Changes().back(), (Argv{"networksetup", "-setv6automatic", c.other}));
  }
}

}  // namespace
