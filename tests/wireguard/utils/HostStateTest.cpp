// The host-state record against the stand-in's networksetup and the kernel's routes: each service
// gets back exactly the DNS servers and IPv6 setting it had, a record left by a crash is honoured,
// and a user's own change made while connected wins.
#include "wireguard/utils/HostState.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "split-tunneling/mac/macSplitTunneling.h"
#include "support/ReadOnlyDirectory.h"
#include "support/LogCapture.h"
#include "support/MachostLab.h"
#include "support/StdoutCapture.h"
#include "wireguard/dns_servers/mac/setMacDNSServers.h"
#include "wireguard/ipv6_control/mac/ipv6_control.h"
#include "wireguard/utils/RestoreHostState.h"
#include "wireguard/utils/ip_storage.h"

namespace {

namespace fs = std::filesystem;
using testsupport::MachostLab;
using Argv = std::vector<std::string>;

const fs::path kRecord = "/Library/Application Support/ORVO/.config/host-state.json";
const std::vector<std::string> kVpnDns = {"8.8.8.8", "1.1.1.1"};
constexpr const char* kOffice = "Office Wi-Fi";
constexpr const char* kUsb = "USB 10/100/1000 LAN";

std::string Networksetup(const std::vector<std::string>& args) {
  Argv argv = {"networksetup"};
  argv.insert(argv.end(), args.begin(), args.end());
  return MachostLab::Run(argv);
}

// What a user sees of a service: its DNS servers and the IPv6 lines of -getinfo.
std::string Settings(const std::string& service) {
  std::string ipv6;
  std::istringstream info(Networksetup({"-getinfo", service}));
  for (std::string line; std::getline(info, line);) {
    if (line.starts_with("IPv6")) ipv6 += line + "\n";
  }
  return Networksetup({"-getdnsservers", service}) + ipv6;
}

// The networksetup runs that change a setting.
std::vector<Argv> Changes() {
  std::vector<Argv> changes;
  for (const auto& argv : MachostLab::Argvs("networksetup")) {
    if (argv.at(1).starts_with("-set")) changes.push_back(argv);
  }
  return changes;
}

unsigned Mode(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The lab's two networks, the Wi-Fi service renamed by its user, who set DNS 9.9.9.9 and
// link-local IPv6 on it.
class HostState : public testing::Test {
 protected:
  void SetUp() override {
    MachostLab::Machost({"service", "rename", "Wi-Fi", kOffice});
    Networksetup({"-setdnsservers", kOffice, "9.9.9.9"});
    Networksetup({"-setv6LinkLocal", kOffice});
    own_ = Settings(kOffice);
    ownUsb_ = Settings(kUsb);
    MachostLab::ClearLog();
  }

  void Connect() {
    ASSERT_TRUE(dns_servers::SetMacDNSServers("en0", kVpnDns));
    ASSERT_TRUE(ipv6_control::BlockIPv6Traffic("en0"));
  }

  MachostLab lab_;
  testsupport::LogCapture log_;
  testsupport::StdoutCapture console_;
  std::string own_, ownUsb_;
};

TEST_F(HostState, TheRenamedServiceGetsVpnDnsAndNoIPv6ThenExactlyItsOwnBack) {
  ASSERT_EQ(own_, "9.9.9.9\nIPv6: Link-local only\nIPv6 IP address: none\nIPv6 Router: none\n");
  Connect();
  EXPECT_EQ(Settings(kOffice), "8.8.8.8\n1.1.1.1\nIPv6: Off\n");
  EXPECT_EQ(Settings(kUsb), "There aren't any DNS Servers set on USB 10/100/1000 LAN.\n"
                            "IPv6: Off\n")
      << "en1 carries a network too: its IPv6 would leave outside the tunnel";
  EXPECT_EQ(Mode(kRecord), 0600u);
  const auto record = nlohmann::json::parse(MachostLab::Run({"cat", kRecord.string()}));
  EXPECT_EQ(record.at("services").size(), 2u) << record.dump();

  ASSERT_TRUE(dns_servers::ResetDnsServers("en0"));
  ASSERT_TRUE(ipv6_control::ResetIPv6Traffic("en0"));
  EXPECT_EQ(Settings(kOffice), own_);
  EXPECT_EQ(Settings(kUsb), ownUsb_);
  EXPECT_FALSE(fs::exists(kRecord)) << "nothing left to give back";
  const auto changes = Changes();
  for (const Argv& expected : {Argv{"networksetup", "-setdnsservers", kOffice, "8.8.8.8", "1.1.1.1"},
                               Argv{"networksetup", "-setv6off", kOffice}, Argv{"networksetup", "-setv6off", kUsb},
                               Argv{"networksetup", "-setdnsservers", kOffice, "9.9.9.9"},
                               Argv{"networksetup", "-setv6LinkLocal", kOffice},
                               Argv{"networksetup", "-setv6automatic", kUsb}}) {
    EXPECT_NE(std::find(changes.begin(), changes.end(), expected), changes.end()) << testing::PrintToString(expected);
  }
  EXPECT_TRUE(log_.Text().find("DNS successfully reset for interface: en0\n") != std::string::npos);
}

TEST_F(HostState, EachIPv6SettingAndAnEmptyDnsListComeBackAsTheyWere) {
  const std::vector<std::vector<std::string>> settings = {
      {"-setv6automatic", kUsb}, {"-setv6off", kUsb}, {"-setv6LinkLocal", kUsb},
      {"-setv6manual", kUsb, "2001:db8::5", "64", "2001:db8::1"}};
  for (const auto& setting : settings) {
    Networksetup(setting);
    const std::string own = Settings(kUsb);
    ASSERT_TRUE(dns_servers::SetMacDNSServers("en1", kVpnDns));
    ASSERT_TRUE(ipv6_control::BlockIPv6Traffic("en1"));
    EXPECT_NE(Settings(kUsb), own);
    ASSERT_TRUE(dns_servers::ResetDnsServers("en1"));
    ASSERT_TRUE(ipv6_control::ResetIPv6Traffic("en1"));
    EXPECT_EQ(Settings(kUsb), own) << setting.front();
    EXPECT_EQ(Settings(kOffice), own_);
  }
  const auto changes = Changes();
  EXPECT_EQ(std::count(changes.begin(), changes.end(),
                       Argv{"networksetup", "-setv6manual", kUsb, "2001:db8::5", "64", "2001:db8::1"}),
            2)
      << "set by the user, then given back";
  EXPECT_NE(std::find(changes.begin(), changes.end(), Argv{"networksetup", "-setdnsservers", kUsb, "empty"}),
            changes.end())
      << "a service that had no DNS servers gets \"empty\"";
}

TEST_F(HostState, AUserWhoChangedTheServiceWhileConnectedKeepsTheChange) {
  Connect();
  Networksetup({"-setdnsservers", kOffice, "192.168.1.53"});
  Networksetup({"-setv6automatic", kOffice});
  MachostLab::ClearLog();
  ASSERT_TRUE(dns_servers::ResetDnsServers("en0"));
  ASSERT_TRUE(ipv6_control::ResetIPv6Traffic("en0"));
  EXPECT_EQ(Settings(kOffice), "192.168.1.53\nIPv6: Automatic\nIPv6 IP address: none\nIPv6 Router: none\n");
  EXPECT_EQ(Changes(), (std::vector<Argv>{{"networksetup", "-setv6automatic", kUsb}}));
  EXPECT_FALSE(fs::exists(kRecord));
}

TEST_F(HostState, ARecordLeftByACrashIsKeptByTheNextConnectAndHonouredByItsCleanUp) {
  Connect();  // and the service dies here, leaving the record
  Connect();  // the restarted service connects again over the product's own values
  ASSERT_TRUE(dns_servers::ResetDnsServers("en0"));
  ASSERT_TRUE(ipv6_control::ResetIPv6Traffic("en0"));
  EXPECT_EQ(Settings(kOffice), own_);
  EXPECT_EQ(Settings(kUsb), ownUsb_);
}

TEST_F(HostState, AFailedGiveBackStaysRecordedForTheNextCleanUp) {
  Connect();
  MachostLab::Machost({"fail", "--times", "1", "--status", "4", "networksetup", "-setdnsservers", kOffice});
  auto failed = dns_servers::ResetDnsServers("en0");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "failed to reset DNS: exit status 4\nOutput: ");
  ASSERT_TRUE(fs::exists(kRecord));
  ASSERT_TRUE(utils::RestoreHostState());
  EXPECT_EQ(Settings(kOffice), own_);
  EXPECT_EQ(Settings(kUsb), ownUsb_);
  EXPECT_FALSE(fs::exists(kRecord));
}

// Settings that cannot be read could never be given back: nothing is changed or recorded, the user
// is told of each service, and the resets find nothing to touch.
TEST_F(HostState, WithoutARecordNothingIsChangedNorTouchedByTheResets) {
  MachostLab::Machost({"fail", "networksetup", "-getdnsservers"});
  MachostLab::Machost({"fail", "networksetup", "-getinfo"});
  EXPECT_FALSE(dns_servers::SetMacDNSServers("en0", kVpnDns));
  EXPECT_FALSE(ipv6_control::BlockIPv6Traffic("en0"));
  EXPECT_FALSE(fs::exists(kRecord));
  ASSERT_TRUE(dns_servers::ResetDnsServers("en0"));
  ASSERT_TRUE(ipv6_control::ResetIPv6Traffic("en0"));
  EXPECT_TRUE(Changes().empty()) << testing::PrintToString(Changes());
  for (const char* message : {"from mac: DNS of \"Office Wi-Fi\" not changed: its own servers could not be read\n",
                              "from mac: IPv6 of \"Office Wi-Fi\" not switched off: its own setting could not be read\n",
                              "from mac: IPv6 of \"USB 10/100/1000 LAN\" not switched off: its own setting could not be read\n"}) {
    EXPECT_EQ(log_.Count(message), 1u) << message << log_.Text();
  }
  MachostLab::Machost({"clear-faults"});
  EXPECT_EQ(Settings(kOffice), own_);
  EXPECT_EQ(Settings(kUsb), ownUsb_);
}

// A change is recorded before it is made: with a record that cannot be written, no service changes.
TEST_F(HostState, ARecordThatCannotBeWrittenLeavesEveryServiceAsItIs) {
  const testsupport::ReadOnlyDirectory readOnly(kRecord.parent_path());

  EXPECT_FALSE(dns_servers::SetMacDNSServers("en0", kVpnDns));
  EXPECT_FALSE(ipv6_control::BlockIPv6Traffic("en0"));
  EXPECT_TRUE(Changes().empty()) << testing::PrintToString(Changes());
  EXPECT_EQ(Settings(kOffice), own_);
  EXPECT_EQ(Settings(kUsb), ownUsb_);
  for (const char* message : {"from mac: DNS of \"Office Wi-Fi\" not changed: its own servers could not be recorded\n",
                              "from mac: IPv6 of \"Office Wi-Fi\" not switched off: its own setting could not be recorded\n",
                              "from mac: IPv6 of \"USB 10/100/1000 LAN\" not switched off: its own setting could not be recorded\n"}) {
    EXPECT_EQ(log_.Count(message), 1u) << message << log_.Text();
  }
}

// The connect tells the watchdog of the tunnel once both changes report their record, and only
// then: a crash between the two must leave a record that gives back the user's own settings.
TEST_F(HostState, TheRecordedSignalComesAfterTheRecordAndBeforeTheChange) {
  nlohmann::json atSignal;
  std::string settingsAtSignal;
  auto look = [&] {
    atSignal = nlohmann::json::parse(MachostLab::Run({"cat", kRecord.string()}));
    settingsAtSignal = Settings(kOffice) + Settings(kUsb);
  };
  ASSERT_TRUE(dns_servers::SetMacDNSServers("en0", kVpnDns, look));
  EXPECT_EQ(atSignal.at("services").at(0).at("dnsHad"), nlohmann::json::array({"9.9.9.9"})) << atSignal.dump();
  EXPECT_EQ(settingsAtSignal, own_ + ownUsb_);

  const std::string dnsSet = Settings(kOffice);
  ASSERT_TRUE(ipv6_control::BlockIPv6Traffic("en0", look));
  std::map<std::string, std::string> ipv6Had;
  for (const auto& service : atSignal.at("services")) ipv6Had[service.at("name")] = service.at("ipv6Had").at("mode");
  EXPECT_EQ(ipv6Had, (std::map<std::string, std::string>{{kOffice, "linklocal"}, {kUsb, "automatic"}}));
  EXPECT_EQ(settingsAtSignal, dnsSet + ownUsb_) << "IPv6 still on on both";

  int signals = 0;
  ASSERT_TRUE(dns_servers::SetMacDNSServers("en0", {}, [&] { ++signals; }));
  EXPECT_EQ(signals, 0) << "nothing changed, nothing to report";
}

// With nothing recorded for a service the resets leave it as its user has it, whatever that is: a
// connect that did not get to record it (a crash before, a failed read) did not change it, and a
// second clean-up after a give-back finds the user's own settings.
TEST_F(HostState, AResetWithNothingRecordedLeavesTheUsersOwnSettings) {
  const Argv twoServers = {"-setdnsservers", kOffice, "9.9.9.9", "149.112.112.112"};
  const Argv off = {"-setv6off", kOffice};
  struct Case {
    const char* what;
    std::vector<Argv> own;  // the user's settings
    std::function<void()> before;
    std::vector<Argv> givenBack;  // what the resets change
  };
  const std::vector<Case> cases = {
      {"never connected", {{"-setdnsservers", kOffice, "9.9.9.9"}, {"-setv6LinkLocal", kOffice}}, [] {}, {}},
      {"IPv6 off, never connected", {twoServers, off}, [] {}, {}},
      {"IPv6 manual, never connected",
       {twoServers, {"-setv6manual", kOffice, "2001:db8::5", "64", "2001:db8::1"}}, [] {}, {}},
      {"a crash between the DNS change and IPv6's record", {twoServers, off},
       [] { ASSERT_TRUE(dns_servers::SetMacDNSServers("en0", kVpnDns)); },
       {{"networksetup", "-setdnsservers", kOffice, "9.9.9.9", "149.112.112.112"}}},
      {"a second clean-up after a full give-back", {twoServers, off},
       [this] {
         Connect();
         ASSERT_TRUE(dns_servers::ResetDnsServers("en0"));
         ASSERT_TRUE(ipv6_control::ResetIPv6Traffic("en0"));
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& setting : c.own) Networksetup(setting);
    const std::string own = Settings(kOffice);
    c.before();
    MachostLab::ClearLog();
    ASSERT_TRUE(dns_servers::ResetDnsServers("en0"));
    ASSERT_TRUE(ipv6_control::ResetIPv6Traffic("en0"));
    EXPECT_EQ(Changes(), c.givenBack);
    EXPECT_EQ(Settings(kOffice), own);
    EXPECT_EQ(Settings(kUsb), ownUsb_);
    EXPECT_FALSE(fs::exists(kRecord));
  }
  EXPECT_EQ(log_.Count("IPv6 left as it is: nothing recorded to give back\n"), cases.size()) << log_.Text();
}

TEST_F(HostState, RestoreGivesBackEverythingRecordedIncludingExcludeRoutes) {
  ASSERT_TRUE(utils::RestoreHostState()) << "no record: nothing to do";
  EXPECT_TRUE(Changes().empty());

  Connect();
  utils::SetActiveIPs({"198.51.100.7"});
  utils::SetSplitTunnelingOption("exclude");
  split_tunneling::SetMacDefaultGateway("192.168.1.1");
  split_tunneling::ConfigureMacOSSplitTunneling();
  ASSERT_TRUE(MachostLab::KernelRoutes().contains({"198.51.100.7", "192.168.1.1", "en0"}));
  const auto record = nlohmann::json::parse(MachostLab::Run({"cat", kRecord.string()}));
  EXPECT_EQ(record.at("excludeRoutes"), nlohmann::json::parse(R"([{"address":"198.51.100.7","gateway":"192.168.1.1"}])"));

  ASSERT_TRUE(utils::RestoreHostState());
  EXPECT_FALSE(MachostLab::KernelRoutes().contains({"198.51.100.7", "192.168.1.1", "en0"}));
  EXPECT_EQ(Settings(kOffice), own_);
  EXPECT_EQ(Settings(kUsb), ownUsb_);
  EXPECT_FALSE(fs::exists(kRecord));
}

}  // namespace
