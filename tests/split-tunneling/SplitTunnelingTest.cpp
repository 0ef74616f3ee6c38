// Split tunnelling on top of VPN routing, checked in the kernel's route table; failures also reach a
// Graylog collector on loopback.
#include "split-tunneling/mac/macSplitTunneling.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/base/Stop.h"
#include "split-tunneling/mac/macSplitTunnelingMethods.h"
#include "support/LogCapture.h"
#include "support/Occurrences.h"
#include "support/StdoutCapture.h"
#include "support/ReadOnlyDirectory.h"
#include "support/UdpListener.h"
#include "wireguard/configure_vpn_routes/RoutingFixture.h"
#include "wireguard/configure_vpn_routes/mac/ConfigureMacVPNRouting.h"
#include "wireguard/utils/ip_storage.h"

namespace routingtest {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFirst = "198.51.100.7";
constexpr const char* kSecond = "198.51.100.8";

// The layout comes by value, so the caller's set stays as it was. This can only add: a test where
// the default route moves has to write the whole table out.
std::set<KernelRoute> With(std::set<KernelRoute> layout, std::initializer_list<KernelRoute> extra) {
  layout.insert(extra);
  return layout;
}

bool Has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }


// Hands over both inputs and touches no route: a selection takes effect at the next apply, and a
// reset ignores one that was not applied.
void Select(const std::string& mode, std::vector<std::string> active) {
  utils::SetActiveIPs(std::move(active));
  utils::SetSplitTunnelingOption(mode);
}

// Connected as the device start-up leaves it, with the split-tunnel inputs handed over.
class SplitTunneling : public RoutingTest {
 protected:
  // The VPN routes come first, because the gateway handed to the split tunnel is read from their
  // result; the assertion guards that read, as a failed result holds no gateway. Clearing the
  // lab's log comes last, so RoutingRuns starts with what the test itself runs and not with the
  // connection's own commands.
  void SetUp() override {
    RoutingTest::SetUp();
    auto physical = configure_vpn_routes::ConfigureMacVPNRouting(kTunnel, kClient, {});
    ASSERT_TRUE(physical) << physical.error().Message();
    configure_vpn_routes::MonitorCancel();
    split_tunneling::SetMacDefaultGateway(physical->defaultGateway);
    split_tunneling::SetWgInterfaceName(kTunnel);
    setenv("GREY_LOGS_SERVER_URL", collector_.Address().c_str(), 1);
    MachostLab::ClearLog();
  }

  // The next remote event, decoded; null when none came.
  nlohmann::json Event() {
    // Takes one datagram. On the null value the callers' value() throws, so an event that did not
    // come fails the test and cannot pass on a default.
    auto datagram = collector_.Receive(2s);
    return datagram ? nlohmann::json::parse(*datagram) : nlohmann::json();
  }

  testsupport::UdpListener collector_;
  testsupport::LogCapture log_;
};

TEST_F(SplitTunneling, ExcludeRoutesEachAddressThroughThePhysicalGatewayUntilReset) {
  // Two of the six entries are plain IPv4 addresses. The others must be dropped before a command
  // is built: route would read "-net" as an option, and deleting "default" would take the default
  // route away.
  Select("exclude", {kFirst, "default", kSecond, "2001:db8::1", "-net", "10.0.0.0/8"});
  split_tunneling::ConfigureMacOSSplitTunneling();

  EXPECT_EQ(MachostLab::KernelRoutes(),
            With(ConnectedLayout(), {{kFirst, "192.168.1.1", "en0"}, {kSecond, "192.168.1.1", "en0"}}));
  // Both deletions come before the first addition. A deletion is tried even where no route exists
  // yet, and the tool's "not in table" reply still counts as deleted in the log below.
  EXPECT_EQ(RoutingRuns(), (std::vector<Argv>{{"sudo", "route", "delete", kFirst},
                                              {"sudo", "route", "delete", kSecond},
                                              {"sudo", "route", "add", "-host", kFirst, "192.168.1.1"},
                                              {"sudo", "route", "add", "-host", kSecond, "192.168.1.1"}}));
  const std::string log = log_.Text();
  for (const std::string line : {
           "Split tunneling option value:  exclude\n", "Default gateway for exclude:  192.168.1.1\n",
           "Default gateway:  192.168.1.1\n",
           "Route deleted for IP 198.51.100.7 with gateway 192.168.1.1. Output: delete host 198.51.100.7: not in table\n",
           "Route added for IP 198.51.100.8 with gateway 192.168.1.1. Output: add host 198.51.100.8: gateway 192.168.1.1\n",
           "Skipping split tunneling entry \"default\": not an IPv4 address\n",
           "Skipping split tunneling entry \"2001:db8::1\": not an IPv4 address\n",
           "Skipping split tunneling entry \"-net\": not an IPv4 address\n",
           "Skipping split tunneling entry \"10.0.0.0/8\": not an IPv4 address\n",
           "Split tunneling in exclude route set successfully!\n"}) {
    EXPECT_TRUE(Has(log, line)) << line;
  }

  MachostLab::ClearLog();
  ASSERT_TRUE(split_tunneling::ResetSplitTunneling());
  EXPECT_EQ(MachostLab::KernelRoutes(), ConnectedLayout());
  EXPECT_EQ(RoutingRuns(), (std::vector<Argv>{{"sudo", "route", "delete", kFirst}, {"sudo", "route", "delete", kSecond}}));
  EXPECT_TRUE(Has(log_.Text(), "Route deleted for IP 198.51.100.7. Output: delete host 198.51.100.7\n"));
  EXPECT_TRUE(Has(log_.Text(), "Split tunneling reset successfully!\n"));
}

TEST_F(SplitTunneling, ExcludeOnANewGatewayDeletesTheOldRoutesBeforeAddingTheNewOnes) {
  Select("exclude", {kFirst, kSecond});
  split_tunneling::ConfigureMacOSSplitTunneling();
  // The new gateway is reached through en1, so both routes must change device too. The log line
  // checked at the end lacks "not in table", which shows that the deletion found the old route,
  // although the gateway it names is already the new one.
  split_tunneling::SetMacDefaultGateway("192.168.2.1");
  split_tunneling::ConfigureMacOSSplitTunneling();
  EXPECT_EQ(MachostLab::KernelRoutes(),
            With(ConnectedLayout(), {{kFirst, "192.168.2.1", "en1"}, {kSecond, "192.168.2.1", "en1"}}));
  EXPECT_TRUE(Has(log_.Text(), "Route deleted for IP 198.51.100.7 with gateway 192.168.2.1. Output: delete host 198.51.100.7\n"));
}

TEST_F(SplitTunneling, AFailedDeletionInTheFirstPassIsLoggedAndThePassGoesOn) {
  Select("exclude", {kFirst, kSecond});
  // Only the first deletion of kFirst fails. The pass must still delete kSecond and add both
  // addresses, since deleting is a cleanup step and its failure does not decide whether the
  // addition works.
  MachostLab::Machost({"fail", "--times", "1", "--stderr", "route: writing to routing socket: failed\n",
                       "route", "delete", kFirst});
  split_tunneling::ConfigureMacOSSplitTunneling();
  const std::string log = log_.Text();
  EXPECT_TRUE(Has(log, "Failed to delete route for IP 198.51.100.7. Output: route: writing to routing socket: failed\n"));
  EXPECT_TRUE(Has(log, "Route deleted for IP 198.51.100.8 with gateway 192.168.1.1. Output: "));
  EXPECT_EQ(MachostLab::KernelRoutes(),
            With(ConnectedLayout(), {{kFirst, "192.168.1.1", "en0"}, {kSecond, "192.168.1.1", "en0"}}));
  EXPECT_TRUE(collector_.Receive(200ms) == std::nullopt) << "a failed deletion is not reported";
}

// An exclude route that cannot be recorded is not made: nobody could delete it after a crash.
TEST_F(SplitTunneling, AnExcludeRouteThatCannotBeRecordedIsNotMade) {
  Select("exclude", {kFirst, kSecond});
  const testsupport::ReadOnlyDirectory readOnly("/Library/Application Support/ORVO/.config");
  split_tunneling::ConfigureMacOSSplitTunneling();
  for (const auto& argv : RoutingRuns()) EXPECT_EQ(std::ranges::count(argv, "add"), 0) << testing::PrintToString(argv);
  EXPECT_EQ(MachostLab::KernelRoutes(), ConnectedLayout());
  EXPECT_TRUE(Has(log_.Text(), "exclude route for 198.51.100.7 not recorded: ")) << log_.Text();
  EXPECT_EQ(Event().value("short_message", ""),
            "Failed to set split tunneling route: failed to add route for IP 198.51.100.7: the route could not be recorded");
}

// route(8) exits 0 when the kernel refuses: the refusal in its output is the failure.
TEST_F(SplitTunneling, AnAdditionTheKernelRefusesStopsThereAndIsReported) {
  Select("exclude", {kFirst, kSecond});
  const std::string refused = "add host 198.51.100.7: gateway 192.168.1.1: Network is unreachable\n"
                              "route: writing to routing socket: Network is unreachable\n";
  MachostLab::Machost({"fail", "--status", "0", "--stdout", "add host 198.51.100.7: gateway 192.168.1.1: Network is unreachable\n",
                       "--stderr", "route: writing to routing socket: Network is unreachable\n", "route", "add"});
  split_tunneling::ConfigureMacOSSplitTunneling();
  EXPECT_EQ(RoutingRuns().size(), 3u) << "both deletions, then the first addition only";
  EXPECT_TRUE(Has(log_.Text(), "Failed to add route for IP 198.51.100.7. Output: " + refused));
  EXPECT_TRUE(Has(log_.Text(), "Split tunneling in exclude route set successfully!\n"));
  const auto event = Event();
  EXPECT_EQ(event.value("log_type", ""), "mac_split_tunneling");
  EXPECT_EQ(event.value("short_message", ""),
            "Failed to set split tunneling route: failed to add route for IP 198.51.100.7: " + refused);
  EXPECT_EQ(event.value("level", 0), 2);
}

TEST_F(SplitTunneling, IncludeRoutesTheAddressesIntoTheTunnelAndTheRestBackToTheGateway) {
  testsupport::StdoutCapture console;
  Select("include", {kFirst, "not-an-address"});
  split_tunneling::ConfigureMacOSSplitTunneling();

  EXPECT_EQ(MachostLab::KernelRoutes(), (std::set<KernelRoute>{{kFirst, "", kTunnel},
                                                               {"default", "192.168.1.1", "en0"},
                                                               {kServer, "192.168.1.1", "en0"},
                                                               {"255.255.255.0", "", kTunnel},
                                                               {"192.168.1.0/24", "", "en0"},
                                                               {"192.168.2.0/24", "", "en1"}}));
  EXPECT_EQ(RoutingRuns(), (std::vector<Argv>{{"sudo", "route", "add", kFirst, "-interface", kTunnel},
                                              {"sudo", "route", "delete", "default"},
                                              {"sudo", "route", "add", "default", "192.168.1.1"},
                                              {"sudo", "route", "-n", "delete", "-net", "0.0.0.0/1"},
                                              {"sudo", "route", "-n", "delete", "-net", "128.0.0.0/1"},
                                              {"sudo", "route", "-n", "delete", "-inet6", "::/1"},
                                              {"sudo", "route", "-n", "delete", "-inet6", "8000::/1"}}));
  const std::string log = log_.Text();
  for (const char* line : {"Default gateway:  utun4\n", "Route added for IP 198.51.100.7 with gateway utun4. Output: ",
                           "Route setting successful on attempt 1\n", "i am coming inside 192.168.1.1 utun4\n",
                           "Split tunneling in include route set successfully!\n"}) {
    EXPECT_TRUE(Has(log, line)) << line;
  }
  EXPECT_TRUE(Has(console.Text(), "Restored default route via 192.168.1.1\n"));

  MachostLab::ClearLog();
  ASSERT_TRUE(split_tunneling::ResetSplitTunneling());
  EXPECT_TRUE(RoutingRuns().empty()) << "include routes go with the tunnel interface";
}

TEST_F(SplitTunneling, IncludeRoutesFailingEveryAttemptStillMoveTheDefaultRoute) {
  Select("include", {kFirst});
  MachostLab::Machost({"fail", "route", "add", kFirst});
  const auto start = std::chrono::steady_clock::now();
  split_tunneling::ConfigureMacOSSplitTunneling(40ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5 * 40ms) << "a pause after every failed attempt";

  const std::string log = log_.Text();
  EXPECT_EQ(testsupport::Occurrences(log, "Failed to add route for IP 198.51.100.7. Output: \n"), 5u);
  for (int attempt = 1; attempt <= 5; ++attempt) {
    EXPECT_TRUE(Has(log, "Route setting failed on attempt " + std::to_string(attempt) + ", retrying after 40ms...\n"));
  }
  EXPECT_TRUE(Has(log, "Route setting failed after 5 attempts\n"));
  EXPECT_EQ(Event().value("short_message", ""),
            "Failed to set split tunneling route: failed to add route for IP 198.51.100.7: ");
  EXPECT_TRUE(MachostLab::KernelRoutes().contains({"default", "192.168.1.1", "en0"}));
  EXPECT_EQ(RoutingRuns().size(), 11u) << "five attempts, the default moved, the tunnel's halves removed";
}

TEST_F(SplitTunneling, IncludeRetriesAfterAPauseAndSucceedsOnTheThirdAttempt) {
  Select("include", {kFirst});
  MachostLab::Machost({"fail", "--times", "2", "route", "add", kFirst});
  const auto start = std::chrono::steady_clock::now();
  // Called directly, so only the address step runs: two failed additions and a good one make 3
  // runs, with none for the default route. The two pauses add up to at least 300ms, and the last
  // two of the five attempts go unused.
  ASSERT_TRUE(split_tunneling::WaitAndSetRouteMac(kTunnel, "include", 5, 150ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * 150ms);
  const std::string log = log_.Text();
  EXPECT_EQ(testsupport::Occurrences(log, "retrying after 150ms...\n"), 2u) << "two pauses, no third";
  EXPECT_TRUE(Has(log, "Route setting successful on attempt 3\n"));
  EXPECT_EQ(RoutingRuns().size(), 3u);
  EXPECT_TRUE(MachostLab::KernelRoutes().contains({kFirst, "", kTunnel}));
}

TEST_F(SplitTunneling, MovingTheDefaultRouteFailsAtEitherStep) {
  // The first step fails, so the default route has to stay on the tunnel.
  MachostLab::Machost({"fail", "--times", "1", "route", "delete", "default"});
  auto deleted = split_tunneling::addDefaultRouteandRemoveVPNRoute("192.168.1.1", kTunnel);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().Message(), "failed to restore default route: exit status 1");
  EXPECT_TRUE(MachostLab::KernelRoutes().contains({"default", "", kTunnel}));

  // Now the deletion goes through and the addition fails, which leaves no default route at all.
  // Both steps give the same message, so only the table tells them apart.
  MachostLab::Machost({"fail", "--times", "1", "route", "add", "default"});
  auto added = split_tunneling::addDefaultRouteandRemoveVPNRoute("192.168.1.1", kTunnel);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().Message(), "failed to restore default route: exit status 1");
  for (const auto& [destination, gateway, device] : MachostLab::KernelRoutes()) EXPECT_NE(destination, "default");

  // Through the include apply, the failure becomes a remote event.
  Select("include", {kFirst});
  MachostLab::Machost({"fail", "--times", "1", "route", "delete", "default"});
  split_tunneling::ConfigureMacOSSplitTunneling();
  EXPECT_EQ(Event().value("short_message", ""), "Failed to set split tunneling route: failed to restore default route: exit status 1");
}

TEST_F(SplitTunneling, NoUsableSelectionChangesNoRoute) {
  // Each case must log the "Invalid split tunneling option" line once, six in all. The mode is
  // case-sensitive, so "Include" does not match. In the last case the mode is good but every entry
  // fails the strict IPv4 check: a word, a leading space, a leading zero in 07 and an IPv4-mapped
  // IPv6 form. A list with nothing usable is thus treated like an empty one.
  const struct {
    const char* mode;
    std::vector<std::string> active;
  } cases[] = {
      {"exclude", {}},
      {"include", {}},
      {"Include", {kFirst}},
      {"", {kFirst}},
      {"disabled", {kFirst}},
      {"exclude", {"default", " 198.51.100.7", "198.51.100.07", "::ffff:198.51.100.7"}},
  };
  for (const auto& c : cases) {
    Select(c.mode, c.active);
    split_tunneling::ConfigureMacOSSplitTunneling();
  }
  EXPECT_EQ(testsupport::Occurrences(log_.Text(), "Invalid split tunneling option\n"), std::size(cases));
  EXPECT_TRUE(RoutingRuns().empty());
  EXPECT_EQ(MachostLab::KernelRoutes(), ConnectedLayout());
}

// A reset deletes the routes that were made, whatever the current selection and mode say. kSecond
// is selected here but has no route; going by the selection would delete it in vain and leave
// kFirst behind.
TEST_F(SplitTunneling, ResetRemovesTheExcludeRoutesMadeWhateverTheModeIsNow) {
  Select("exclude", {kFirst});
  split_tunneling::ConfigureMacOSSplitTunneling();
  utils::SetActiveIPs({kSecond});  // a new selection, not applied
  MachostLab::ClearLog();
  ASSERT_TRUE(split_tunneling::ResetSplitTunneling());
  EXPECT_EQ(RoutingRuns(), (std::vector<Argv>{{"sudo", "route", "delete", kFirst}}));

  for (const char* mode : {"include", "disabled", ""}) {
    Select("exclude", {kSecond});
    split_tunneling::ConfigureMacOSSplitTunneling();
    ASSERT_TRUE(MachostLab::KernelRoutes().contains({kSecond, "192.168.1.1", "en0"}));
    utils::SetSplitTunnelingOption(mode);  // the mode changed while connected
    MachostLab::ClearLog();
    ASSERT_TRUE(split_tunneling::ResetSplitTunneling());
    EXPECT_EQ(RoutingRuns(), (std::vector<Argv>{{"sudo", "route", "delete", kSecond}})) << mode;
    EXPECT_EQ(MachostLab::KernelRoutes(), ConnectedLayout()) << mode;
  }
}

TEST_F(SplitTunneling, AnApplyRemovesTheExcludeRoutesItDoesNotMakeAgain) {
  Select("exclude", {kFirst, kSecond});
  split_tunneling::ConfigureMacOSSplitTunneling();
  // kFirst is no longer selected, so deleting just the current selection would leave its route on
  // 192.168.1.1. The apply also has to delete what the one before it made.
  Select("exclude", {kSecond});  // the selection changed; a network switch applies it
  split_tunneling::SetMacDefaultGateway("192.168.2.1");
  split_tunneling::ConfigureMacOSSplitTunneling();
  EXPECT_EQ(MachostLab::KernelRoutes(), With(ConnectedLayout(), {{kSecond, "192.168.2.1", "en1"}}))
      << "nothing stays on the old gateway";

  Select("include", {kFirst});
  split_tunneling::ConfigureMacOSSplitTunneling();
  EXPECT_EQ(MachostLab::KernelRoutes(), (std::set<KernelRoute>{{kFirst, "", kTunnel},
                                                               {"default", "192.168.2.1", "en1"},
                                                               {kServer, "192.168.1.1", "en0"},
                                                               {"255.255.255.0", "", kTunnel},
                                                               {"192.168.1.0/24", "", "en0"},
                                                               {"192.168.2.0/24", "", "en1"}}));
}

TEST_F(SplitTunneling, AStopRequestEndsTheIncludeRetriesAndLeavesTheDefaultRoute) {
  Select("include", {kFirst});
  MachostLab::Machost({"fail", "route", "add", kFirst});
  base::StopSource stop;
  const auto start = std::chrono::steady_clock::now();
  // Runs on its own thread because the apply blocks in its 10s pause. Nothing before the join may
  // return early: destroying a joinable std::thread ends the program.
  std::thread apply([&] { split_tunneling::ConfigureMacOSSplitTunneling(10s, stop.get_token()); });
  // Polls for at most about 500 * 10ms = 5s until the pause is logged, so that the stop lands
  // after the first attempt and not before it. A full 10s pause would exceed the 9s limit below.
  for (int i = 0; i < 500 && !Has(log_.Text(), "retrying after 10s"); ++i) std::this_thread::sleep_for(10ms);
  stop.request_stop();
  apply.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 9s) << "the pause was cut short";
  EXPECT_EQ(testsupport::Occurrences(log_.Text(), "Failed to add route for IP 198.51.100.7."), 1u);
  // A stopped apply ends before the default route moves, whereas one that runs out of attempts
  // goes on to move it.
  EXPECT_TRUE(MachostLab::KernelRoutes().contains({"default", "", kTunnel}));
  EXPECT_FALSE(Has(log_.Text(), "i am coming inside"));
}

TEST_F(SplitTunneling, ResetBeforeAnyApplyRemovesNothing) {
  Select("exclude", {kFirst});
  ASSERT_TRUE(split_tunneling::ResetSplitTunneling());
  EXPECT_TRUE(RoutingRuns().empty());
  EXPECT_TRUE(Has(log_.Text(), "Split tunneling reset successfully!\n"));
}

TEST_F(SplitTunneling, RemovalAtDisconnectLogsFailuresAndGoesOn) {
  MachostLab::Machost({"fail", "--times", "1", "route", "delete", kFirst});
  // Works from the list it is given, with no apply before it. "default" is skipped, and the failed
  // first deletion does not hold back the last one, which finds no route and is still logged as
  // deleted.
  split_tunneling::RemoveActiveIPsOnDisconnect({kFirst, "default", kSecond});
  EXPECT_EQ(RoutingRuns(), (std::vector<Argv>{{"sudo", "route", "delete", kFirst}, {"sudo", "route", "delete", kSecond}}));
  EXPECT_TRUE(Has(log_.Text(), "Failed to delete route for IP 198.51.100.7. Output: \n"));
  EXPECT_TRUE(Has(log_.Text(), "Route deleted for IP 198.51.100.8. Output: delete host 198.51.100.8: not in table\n"));
}

}  // namespace
}  // namespace routingtest
