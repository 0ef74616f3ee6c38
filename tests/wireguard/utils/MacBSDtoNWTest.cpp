// MapInterfaceToService and ServicesInUse against the stand-in's networksetup and ipconfig: the
// service order alone names the service; odd listings are injected as networksetup's output.
#include "wireguard/utils/macBSDtoNW.h"

#include <gtest/gtest.h>

#include "support/MachostLab.h"

using testsupport::MachostLab;

namespace {

class MapInterfaceToService : public testing::Test {
 protected:
  void SetUp() override { testsupport::UseMachost(); }

  static void NextOrder(const std::string& text) {
    MachostLab::Machost({"fail", "--status", "0", "--stdout", text, "--times", "1", "networksetup",
                         "-listnetworkserviceorder"});
  }
};

TEST_F(MapInterfaceToService, NamesTheFirstEnabledServiceOnTheDeviceNotItsHardwarePort) {
  MachostLab::Machost({"service", "rename", "Wi-Fi", "Office Wi-Fi"});
  MachostLab::Machost({"service", "set", "Wi-Fi (static)", "en0", "--port", "Wi-Fi"});
  MachostLab::Machost({"service", "rename", "USB 10/100/1000 LAN", "Dock"});
  MachostLab::Machost({"service", "set", "Dock", "en1", "--disabled"});
  MachostLab::Machost({"service", "set", "Dock (backup)", "en1", "--port", "USB 10/100/1000 LAN"});
  const struct {
    const char* device;
    const char* service;
  } cases[] = {{"en0", "Office Wi-Fi"}, {"en1", "Dock (backup)"}, {"bridge0", "Thunderbolt Bridge"}};
  for (const auto& c : cases) {
    auto service = utils::MapInterfaceToService(c.device);
    ASSERT_TRUE(service) << c.device << ": " << service.error().Message();
    EXPECT_EQ(*service, c.service) << c.device;
  }
  auto enabled = utils::EnabledNetworkServices();
  ASSERT_TRUE(enabled);
  std::vector<std::string> names;
  for (const auto& s : *enabled) names.push_back(s.name + "@" + s.device);
  EXPECT_EQ(names, (std::vector<std::string>{"Office Wi-Fi@en0", "Thunderbolt Bridge@bridge0", "Wi-Fi (static)@en0",
                                             "Dock (backup)@en1"}));
  // The name found is one networksetup takes.
  EXPECT_EQ(MachostLab::Run({"networksetup", "-getdnsservers", "Office Wi-Fi"}),
            "There aren't any DNS Servers set on Office Wi-Fi.\n");
}

TEST_F(MapInterfaceToService, ReadsTheServiceOrderAndNeverGuessesFromAHardwarePort) {
  const std::string header = "An asterisk (*) denotes that a network service is disabled.\n";
  const std::string longLine(64 * 1024, 'x');
  const struct {
    const char* what;
    std::string order;
    const char* service;  // null: no enabled service on en0
  } cases[] = {
      {"disabled first", header + "(*) Home\n(Hardware Port: Wi-Fi, Device: en0)\n\n(2) Office\n(Hardware Port: Wi-Fi, Device: en0)\n\n", "Office"},
      {"asterisk on the name", header + "(1) *Home\n(Hardware Port: Wi-Fi, Device: en0)\n\n(2) Office\n(Hardware Port: Wi-Fi, Device: en0)\n\n", "Office"},
      {"other device first", header + "(1) Dock\n(Hardware Port: USB, Device: en1)\n\n(2) Café, Device: en0\n(Hardware Port: Wi-Fi, Device: en0)\n\n", "Café, Device: en0"},
      {"service without a device", header + "(1) VPN\n(Hardware Port: L2TP, Device: )\n\n", nullptr},
      {"only disabled", header + "(*) Home\n(Hardware Port: Wi-Fi, Device: en0)\n\n", nullptr},
      {"carriage returns", header + "(1) Office\r\n(Hardware Port: Wi-Fi, Device: en0)\r\n", "Office"},
      {"no final line feed", header + "(1) Office\n(Hardware Port: Wi-Fi, Device: en0)", "Office"},
      {"device with a blank", header + "(1) Office\n(Hardware Port: Wi-Fi, Device: en0 )\n", nullptr},
      {"line over 64 KiB ends the reading", header + longLine + "\n(1) Office\n(Hardware Port: Wi-Fi, Device: en0)\n",
       nullptr},
      {"nothing listed", "", nullptr},
  };
  for (const auto& c : cases) {
    NextOrder(c.order);
    auto service = utils::MapInterfaceToService("en0");
    if (c.service == nullptr) {
      ASSERT_FALSE(service) << c.what << ": " << *service;
      EXPECT_EQ(service.error().Message(), "no enabled network service for interface en0") << c.what;
      continue;
    }
    ASSERT_TRUE(service) << c.what << ": " << service.error().Message();
    EXPECT_EQ(*service, c.service) << c.what;
  }
  EXPECT_TRUE(MachostLab::Argvs("networksetup").size() == std::size(cases)) << "the hardware ports are never read";

  MachostLab::Machost({"fail", "--times", "1", "networksetup", "-listnetworkserviceorder"});
  auto failed = utils::EnabledNetworkServices();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "failed to get network service order: exit status 1");
}

TEST_F(MapInterfaceToService, NamesTheServiceOfEachListedDevice) {
  MachostLab::Machost({"service", "set", "Wi-Fi 2", "en5"});
  const struct {
    const char* device;
    const char* service;
  } cases[] = {{"en0", "Wi-Fi"}, {"en1", "USB 10/100/1000 LAN"}, {"bridge0", "Thunderbolt Bridge"}, {"en5", "Wi-Fi 2"}};
  for (const auto& c : cases) {
    auto service = utils::MapInterfaceToService(c.device);
    ASSERT_TRUE(service) << c.device << ": " << service.error().Message();
    EXPECT_EQ(*service, c.service);
  }
  EXPECT_EQ(MachostLab::Argvs("networksetup").back(), (std::vector<std::string>{"networksetup", "-listnetworkserviceorder"}));
}

TEST_F(MapInterfaceToService, FailsWhenNetworksetupFailsOrDoesNotListTheDevice) {
  auto unknown = utils::MapInterfaceToService("en7");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "no enabled network service for interface en7");

  MachostLab::Machost({"fail", "--status", "4", "--stdout", "oops", "networksetup"});
  auto failed = utils::MapInterfaceToService("en0");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "failed to get network service order: exit status 4");
}

// In use: an enabled service whose device is up with an address, by DHCP or by hand, in service
// order; a device that is down, a disabled service or a tunnel is not.
TEST(ServicesInUse, EnabledServicesWhoseDeviceHasAnAddress) {
  MachostLab lab;
  auto names = [] {
    std::vector<std::string> found;
    auto inUse = utils::ServicesInUse();
    EXPECT_TRUE(inUse) << inUse.error().Message();
    for (const auto& s : inUse.value_or(std::vector<utils::NetworkService>{})) found.push_back(s.name);
    return found;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"Wi-Fi", "USB 10/100/1000 LAN"}));
  MachostLab::Machost({"service", "set", "USB 10/100/1000 LAN", "en1", "--manual", "192.168.2.1"});
  MachostLab::Machost({"router", "clear", "en1"});
  MachostLab::MakeTun("utun3");
  MachostLab::Run({"ifconfig", "utun3", "inet", "10.9.0.2", "10.9.0.1", "up"});
  EXPECT_EQ(names(), (std::vector<std::string>{"Wi-Fi", "USB 10/100/1000 LAN"})) << "by hand counts, a tunnel not";
  MachostLab::Run({"ifconfig", "en0", "down"});
  EXPECT_EQ(names(), (std::vector<std::string>{"USB 10/100/1000 LAN"}));
  MachostLab::Machost({"service", "set", "USB 10/100/1000 LAN", "en1", "--disabled"});
  EXPECT_EQ(names(), (std::vector<std::string>{}));
  MachostLab::Machost({"fail", "networksetup", "-listnetworkserviceorder"});
  EXPECT_FALSE(utils::ServicesInUse());
}

}  // namespace
