// MapInterfaceToService against the stand-in's networksetup; odd listings are injected as its output.
#include "wireguard/utils/macBSDtoNW.h"

#include <gtest/gtest.h>

#include "support/MachostLab.h"

using testsupport::MachostLab;

namespace {

class MapInterfaceToService : public testing::Test {
 protected:
  void SetUp() override { testsupport::UseMachost(); }

  // The next listing prints this text (and exits 0).
  static void NextListing(const std::string& text) {
    MachostLab::Machost({"fail", "--status", "0", "--stdout", text, "--times", "1", "networksetup",
                         "-listallhardwareports"});
  }
};

TEST_F(MapInterfaceToService, NamesTheHardwarePortOfEachListedDevice) {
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
  EXPECT_EQ(MachostLab::Argvs("networksetup").back(), (std::vector<std::string>{"networksetup", "-listallhardwareports"}));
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

  MachostLab::Machost({"fail", "--status", "4", "--stdout", "oops", "networksetup", "-listallhardwareports"});
  auto failed = utils::MapInterfaceToService("en0");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "failed to get hardware ports: exit status 4");
}

}  // namespace
