// MapInterfaceToService against the stand-in's networksetup: the service order first, the hardware
// ports when no enabled service is on the device; odd listings are injected as its output.
#include "wireguard/utils/macBSDtoNW.h"

#include <gtest/gtest.h>

#include "support/MachostLab.h"

using testsupport::MachostLab;

namespace {

class MapInterfaceToService : public testing::Test {
 protected:
  void SetUp() override { testsupport::UseMachost(); }

  // The next hardware-port listing prints this text (and exits 0), after a service order that
  // names no service.
  static void NextListing(const std::string& text) {
    NextOrder("");
    MachostLab::Machost({"fail", "--status", "0", "--stdout", text, "--times", "1", "networksetup",
                         "-listallhardwareports"});
  }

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

TEST_F(MapInterfaceToService, ReadsTheServiceOrderAndFallsBackToTheHardwarePort) {
  const std::string header = "An asterisk (*) denotes that a network service is disabled.\n";
  const struct {
    const char* what;
    std::string order;
    const char* service;
  } cases[] = {
      {"disabled first", header + "(*) Home\n(Hardware Port: Wi-Fi, Device: en0)\n\n(2) Office\n(Hardware Port: Wi-Fi, Device: en0)\n\n", "Office"},
      {"asterisk on the name", header + "(1) *Home\n(Hardware Port: Wi-Fi, Device: en0)\n\n(2) Office\n(Hardware Port: Wi-Fi, Device: en0)\n\n", "Office"},
      {"other device first", header + "(1) Dock\n(Hardware Port: USB, Device: en1)\n\n(2) Café, Device: en0\n(Hardware Port: Wi-Fi, Device: en0)\n\n", "Café, Device: en0"},
      {"service without a device", header + "(1) VPN\n(Hardware Port: L2TP, Device: )\n\n", "Wi-Fi"},
      {"only disabled", header + "(*) Home\n(Hardware Port: Wi-Fi, Device: en0)\n\n", "Wi-Fi"},
      {"carriage returns", header + "(1) Office\r\n(Hardware Port: Wi-Fi, Device: en0)\r\n", "Office"},
      {"device with a blank", header + "(1) Office\n(Hardware Port: Wi-Fi, Device: en0 )\n", "Wi-Fi"},
      {"nothing listed", "", "Wi-Fi"},
  };
  for (const auto& c : cases) {
    NextOrder(c.order);
    auto service = utils::MapInterfaceToService("en0");
    ASSERT_TRUE(service) << c.what << ": " << service.error().Message();
    EXPECT_EQ(*service, c.service) << c.what;
  }

  MachostLab::Machost({"fail", "--times", "1", "networksetup", "-listnetworkserviceorder"});
  auto fallback = utils::MapInterfaceToService("en1");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, "USB 10/100/1000 LAN") << "a failed order listing falls back to the hardware ports";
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

TEST_F(MapInterfaceToService, ReadsListingsLineByLineWithoutTrimming) {
  const std::string longLine(64 * 1024, 'x');
  const struct {
    const char* what;
    std::string listing;
    const char* device;
    const char* service;  // null: not found
  } cases[] = {
      {"device before any port", "Device: en0\nHardware Port: Wi-Fi\n", "en0", ""},
      {"blank after the name", "Hardware Port: Wi-Fi\nDevice: en0 \n", "en0", nullptr},
      {"letter case", "Hardware Port: Wi-Fi\nDevice: EN0\n", "en0", nullptr},
      {"carriage returns", "Hardware Port: Wi-Fi\r\nDevice: en0\r\n", "en0", "Wi-Fi"},
      {"no final line feed", "Hardware Port: Wi-Fi\nDevice: en0", "en0", "Wi-Fi"},
      {"port without its blank", "Hardware Port:Wi-Fi\nDevice: en0\n", "en0", ""},
      {"later port wins", "Hardware Port: A\nHardware Port: B\nDevice: en0\n", "en0", "B"},
      {"line over 64 KiB ends the reading", "Hardware Port: Wi-Fi\n" + longLine + "\nDevice: en0\n", "en0", nullptr},
      {"empty name matches an empty device", "Hardware Port: Ghost\nDevice: \n", "", "Ghost"},
  };
  for (const auto& c : cases) {
    NextListing(c.listing);
    auto service = utils::MapInterfaceToService(c.device);
    if (c.service == nullptr) {
      ASSERT_FALSE(service) << c.what;
      EXPECT_EQ(service.error().Message(), std::string("could not find service for interface ") + c.device) << c.what;
    } else {
      ASSERT_TRUE(service) << c.what << ": " << service.error().Message();
      EXPECT_EQ(*service, c.service) << c.what;
    }
  }
}

TEST_F(MapInterfaceToService, FailsWhenNetworksetupFailsOrDoesNotListTheDevice) {
  auto unknown = utils::MapInterfaceToService("en7");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "could not find service for interface en7");

  MachostLab::Machost({"fail", "--status", "4", "--stdout", "oops", "networksetup"});
  auto failed = utils::MapInterfaceToService("en0");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "failed to get hardware ports: exit status 4");
}

}  // namespace
