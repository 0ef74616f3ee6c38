// DNS servers of the network service behind an interface, through the stand-in's networksetup.
#include "wireguard/dns_servers/mac/setMacDNSServers.h"

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/MachostLab.h"

using testsupport::MachostLab;
using Argv = std::vector<std::string>;

namespace {

nlohmann::json DnsOf(const std::string& service) {
  const nlohmann::json state = MachostLab::State();
  for (const auto& s : state.at("services")) {
    if (s.at("name") == service) return s.at("dns");
  }
  return nullptr;
}

// The networksetup runs that change a setting (not the listings that map names, nor the readings).
std::vector<Argv> Changes() {
  std::vector<Argv> changes;
  for (const auto& argv : MachostLab::Argvs("networksetup")) {
    if (argv.at(1).starts_with("-set")) changes.push_back(argv);
  }
  return changes;
}

class DnsServers : public testing::Test {
 protected:
  void SetUp() override { testsupport::UseMachost(); }
  testsupport::LogCapture log_;
};

TEST_F(DnsServers, SetsTheListInOrderOnTheInterfacesService) {
  ASSERT_TRUE(dns_servers::SetMacDNSServers("en1", {"10.64.0.1", "1.1.1.1"}));
  EXPECT_EQ(Changes(), (std::vector<Argv>{{"networksetup", "-setdnsservers", "USB 10/100/1000 LAN", "10.64.0.1", "1.1.1.1"}}));
  EXPECT_EQ(DnsOf("USB 10/100/1000 LAN"), nlohmann::json::array({"10.64.0.1", "1.1.1.1"}));
  EXPECT_EQ(DnsOf("Wi-Fi"), nlohmann::json::array());
  EXPECT_NE(log_.Text().find("DNS successfully set globally: en1\n"), std::string::npos);
  EXPECT_NE(log_.Text().find("from mac: DNS successfully set globally\n"), std::string::npos);

  ASSERT_TRUE(dns_servers::ResetDnsServers("en1"));
  EXPECT_EQ(Changes().back(), (Argv{"networksetup", "-setdnsservers", "USB 10/100/1000 LAN", "empty"}));
  EXPECT_EQ(DnsOf("USB 10/100/1000 LAN"), nlohmann::json::array());
  EXPECT_NE(log_.Text().find("DNS successfully reset for interface: en1\n"), std::string::npos);
}

TEST_F(DnsServers, AnEmptyListRunsNothingAndReportsNothing) {
  ASSERT_TRUE(dns_servers::SetMacDNSServers("en0", {}));
  EXPECT_TRUE(MachostLab::Argvs("networksetup").empty());
  EXPECT_NE(log_.Text().find("No DNS servers provided, skipping DNS setup.\n"), std::string::npos);
  EXPECT_EQ(log_.Text().find("from mac:"), std::string::npos);
}

// The reset gives back what is recorded, whatever the interface: with nothing recorded it changes
// nothing.
TEST_F(DnsServers, AnUnmappableInterfaceChangesNothing) {
  for (const char* name : {"en7", ""}) {
    const std::string mapping = std::string("failed to map interface to service: no enabled network service for interface ") + name;
    auto set = dns_servers::SetMacDNSServers(name, {"10.64.0.1"});
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().Message(), mapping);
    ASSERT_TRUE(dns_servers::ResetDnsServers(name));
  }
  EXPECT_TRUE(Changes().empty());
  EXPECT_EQ(log_.Count("DNS left as it is: nothing recorded to give back\n"), 2u);
  EXPECT_EQ(log_.Text().find("from mac:"), std::string::npos);
}

// A list that cannot be read could never be given back: the service keeps what it has, and the user
// is told which service and why.
TEST_F(DnsServers, AServiceWhoseListCannotBeReadIsNotChanged) {
  MachostLab::Run({"networksetup", "-setdnsservers", "Wi-Fi", "9.9.9.9", "149.112.112.112"});
  MachostLab::Machost({"fail", "--status", "4", "--stdout", "busy\n", "networksetup", "-getdnsservers", "Wi-Fi"});
  MachostLab::ClearLog();
  int signals = 0;
  auto set = dns_servers::SetMacDNSServers("en0", {"10.64.0.1"}, [&] { ++signals; });
  ASSERT_FALSE(set);
  const std::string unchanged = "DNS of \"Wi-Fi\" not changed: its own servers could not be read";
  const std::string cause = "failed to read DNS of \"Wi-Fi\": exit status 4\nOutput: busy\n";
  EXPECT_EQ(set.error().Message(), unchanged + ": " + cause);
  EXPECT_EQ(signals, 0) << "nothing changed, nothing to report";
  EXPECT_NE(log_.Text().find(unchanged + ": " + cause), std::string::npos) << log_.Text();
  EXPECT_EQ(log_.Count("from mac: " + unchanged + "\n"), 1u) << log_.Text();
  EXPECT_EQ(log_.Text().find("from mac: DNS successfully"), std::string::npos);

  ASSERT_TRUE(dns_servers::ResetDnsServers("en0"));
  EXPECT_TRUE(Changes().empty());
  EXPECT_EQ(DnsOf("Wi-Fi"), nlohmann::json::array({"9.9.9.9", "149.112.112.112"}));
}

TEST_F(DnsServers, AFailedChangeCarriesTheStatusAndTheOutput) {
  MachostLab::Machost({"fail", "--status", "4", "--stdout", "** Error: The parameters were not valid.\n",
                       "--stderr", "warning\n", "networksetup", "-setdnsservers"});
  auto set = dns_servers::SetMacDNSServers("en0", {"10.64.0.1"});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().Message(), "failed to set DNS: exit status 4\nOutput: ** Error: The parameters were not valid.\nwarning\n");
  EXPECT_EQ(log_.Text().find("from mac:"), std::string::npos);
  MachostLab::Machost({"clear-faults"});
  ASSERT_TRUE(dns_servers::SetMacDNSServers("en0", {"10.64.0.1"}));
  MachostLab::Machost({"fail", "--status", "4", "--stdout", "** Error: The parameters were not valid.\n",
                       "--stderr", "warning\n", "networksetup", "-setdnsservers"});
  auto reset = dns_servers::ResetDnsServers("en0");
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().Message(), "failed to reset DNS: exit status 4\nOutput: ** Error: The parameters were not valid.\nwarning\n");

  MachostLab::Machost({"clear-faults"});
  MachostLab::Machost({"fail", "networksetup", "-listnetworkserviceorder"});
  auto unmapped = dns_servers::SetMacDNSServers("en0", {"10.64.0.1"});
  ASSERT_FALSE(unmapped);
  EXPECT_EQ(unmapped.error().Message(), "failed to map interface to service: failed to get network service order: exit status 1");
}

TEST_F(DnsServers, AResetAfterAFailedSetStillEmptiesTheList) {
  ASSERT_TRUE(dns_servers::SetMacDNSServers("en0", {"10.64.0.1"}));
  MachostLab::Machost({"fail", "--times", "1", "networksetup", "-setdnsservers"});
  ASSERT_FALSE(dns_servers::SetMacDNSServers("en0", {"10.64.0.9"}));
  EXPECT_EQ(DnsOf("Wi-Fi"), nlohmann::json::array({"10.64.0.1"})) << "a failed change leaves the list as it was";
  ASSERT_TRUE(dns_servers::ResetDnsServers("en0"));
  EXPECT_EQ(DnsOf("Wi-Fi"), nlohmann::json::array());
}

}  // namespace
