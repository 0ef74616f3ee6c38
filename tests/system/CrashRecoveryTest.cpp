// A crash of the connected client service leaves nothing broken. orvo-service and ORVOProcessMonitor
// lie in one directory, are installed with their own install commands and started through
// orvo-helper's socket, as the desktop UI does, by the stand-in's launchd; then the connected
// service is killed with SIGKILL, or stopped with "stop-service", and the watchdog puts the host
// back: peer removed at the server, routes, DNS and IPv6 as before the connect, the tunnel gone,
// and launchd runs the daemons again. Deadlines are generous: times belong in bench/crash-soak.sh.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/HelperSocket.h"
#include "support/WsClient.h"
#include "system/SystemFixture.h"

namespace systemtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testsupport::MachostLab;

constexpr const char* kServiceLabel = "com.velmora.orvo";
constexpr const char* kWatchdogLabel = "com.velmora.orvomonitor";
const fs::path kAppSupport = "/Library/Application Support/ORVO";
const fs::path kServiceLog = kAppSupport / "logs" / "velmora-service.log";
const fs::path kWatchdogLog = "/var/log/com.velmora.orvomonitor.err.log";
constexpr auto kDeadline = 90s;

// Polls until the condition holds or the deadline has passed; the last answer.
bool Eventually(const std::function<bool()>& condition, std::chrono::seconds deadline = kDeadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= until) return condition();
    std::this_thread::sleep_for(200ms);
  }
}

// The process launchd runs for the job now (0 when none).
pid_t JobPid(const std::string& label) {
  const auto jobs = MachostLab::State().at("jobs");
  if (!jobs.contains(label) || !jobs.at(label).at("pid").is_number()) return 0;
  return jobs.at(label).at("pid").get<pid_t>();
}

// Every process launchd has started for the job, from its log: a restarted job whose life is shorter
// than a poll of the job table is still seen.
std::vector<pid_t> StartedPids(const std::string& label) {
  std::vector<pid_t> pids;
  std::istringstream log(testsupport::ReadFile("/var/run/machost/launchd.log"));
  const std::string marker = label + " started: pid ";
  for (std::string line; std::getline(log, line);) {
    const auto at = line.find(marker);
    if (at != std::string::npos) pids.push_back(std::stoi(line.substr(at + marker.size())));
  }
  return pids;
}

bool InterfaceExists(const std::string& name) { return exec::Run({"ip", "link", "show", name}).has_value(); }

class CrashRecovery : public SystemFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    originalServices_ = MachostLab::State().at("services");
    // What a Mac and the product's installer lay out: the daemons' definition directory, both
    // executables in one directory, the working directory of the service's definition.
    const fs::path bin = dir_.Path() / "bin";
    fs::create_directories(bin);
    fs::create_directories(kAppSupport);
    fs::create_directories("/Library/LaunchDaemons");
    for (const char* program : {"src/main/orvo-service", "src/watchdog/ORVOProcessMonitor"}) {
      const fs::path copy = bin / fs::path(program).filename();
      fs::copy_file(fs::path(ORVO_BUILD_DIR) / program, copy);
      const auto installed = exec::RunReal({copy.string(), "install"}, std::chrono::minutes(1));
      ASSERT_FALSE(installed.failure.has_value()) << copy << ": " << installed.err;
      ASSERT_THAT(installed.err, HasSubstr("Service installed")) << copy;
    }
    auto helper = exec::Start({ORVO_BUILD_DIR "/src/unix-helper/orvo-helper"},
                              {.stdoutPath = (dir_.Path() / "helper.out").string(),
                               .stderrPath = (dir_.Path() / "helper.err").string()});
    ASSERT_TRUE(helper.has_value()) << helper.error().Message();
    helper_ = *helper;
    ASSERT_TRUE(testsupport::WaitForHelper()) << testsupport::ReadFile(dir_.Path() / "helper.err");
    ASSERT_EQ(testsupport::HelperCommand("start-service"), "✅ Service started")
        << testsupport::ReadFile(dir_.Path() / "helper.err");
    ASSERT_TRUE(testsupport::WaitForListener(9098, 60s)) << DaemonLogs();
  }

  void TearDown() override {
    MachostLab::StopLaunchd();  // every job stopped, as at a shutdown
    if (helper_.Pid() > 0) {
      (void)helper_.Kill(SIGTERM);
      (void)helper_.Wait();
    }
    SystemFixture::TearDown();
  }

  // Connects as the UI does and waits until the watchdog has been told of the recorded connection.
  void Connect() {
    const auto connect = Orvoctl(ConnectSteps());
    ASSERT_FALSE(connect.failure.has_value()) << connect.err << DaemonLogs();
    ASSERT_THAT(testsupport::ReadFile(kServiceLog), HasSubstr("WireGuard tunnel started successfully!"));
    ASSERT_TRUE(Eventually([] {
      return testsupport::ReadFile(kWatchdogLog).find("[Watchdog] Received update command.") != std::string::npos;
    })) << DaemonLogs();
    ASSERT_NE(MachostLab::KernelRoutes(), originalRoutes_);
    ASSERT_TRUE(InterfaceExists("utun0"));
    publicKey_ = testsupport::ReadFile(kAppSupport / ".config" / "public.key");
    servicePid_ = JobPid(kServiceLabel);
    watchdogPid_ = JobPid(kWatchdogLabel);
    ASSERT_GT(servicePid_, 0);
    ASSERT_GT(watchdogPid_, 0);
  }

  // The host as before the connect, the peer gone at the server (when one was added), and a new
  // watchdog.
  void ExpectRecovered(bool peerAdded = true, const std::optional<std::set<testsupport::KernelRoute>>& routes = {}) const {
    ASSERT_TRUE(Eventually([] {
      return testsupport::ReadFile(kWatchdogLog).find("✅ Firewall reset successfully.") != std::string::npos;
    })) << DaemonLogs();
    ExpectHostAsBefore(peerAdded, routes);
    EXPECT_TRUE(Eventually([this] {
      const auto started = StartedPids(kWatchdogLabel);
      return !started.empty() && started.back() != watchdogPid_;
    })) << "launchd starts the watchdog again\n" << DaemonLogs();
  }

  // Routes, DNS and IPv6 as before the connect, the tunnel gone, the peer removed exactly once at the
  // server (when one was added) and nothing of the connection left in the record.
  void ExpectHostAsBefore(bool peerAdded = true,
                          const std::optional<std::set<testsupport::KernelRoute>>& routes = {}) const {
    const auto& expected = routes.value_or(originalRoutes_);
    EXPECT_TRUE(Eventually([&] { return MachostLab::KernelRoutes() == expected; })) << DaemonLogs();
    EXPECT_EQ(MachostLab::KernelRoutes(), expected);
    EXPECT_FALSE(InterfaceExists("utun0"));
    EXPECT_EQ(MachostLab::State().at("services"), originalServices_);
    // Gone once the last of it, the peer removal, is settled.
    EXPECT_TRUE(Eventually([] { return !fs::exists(kAppSupport / ".config" / "host-state.json"); }, 60s))
        << testsupport::ReadFile(kAppSupport / ".config" / "host-state.json");

    int removals = 0;
    for (const auto& r : ServerRecords()) {
      if (r.at("path") != "/peer/remove-peer") continue;
      ++removals;
      EXPECT_EQ(nlohmann::json::parse(r.at("body").get<std::string>()).at("clientPublicKey"), publicKey_);
      EXPECT_EQ(r.at("status"), 200) << "the peer was still on the server's device";
    }
    EXPECT_EQ(removals, peerAdded ? 1 : 0) << DaemonLogs();
    if (!peerAdded) {
      EXPECT_EQ(Records("/peer/add-peer").size(), 0u);
    }
  }

  // The user's own DNS and IPv6 on both services in use, which a clean-up must give back exactly.
  void UsersOwnSettings() {
    MachostLab::Run({"networksetup", "-setdnsservers", "Wi-Fi", "9.9.9.9", "149.112.112.112"});
    MachostLab::Run({"networksetup", "-setv6off", "Wi-Fi"});
    MachostLab::Run({"networksetup", "-setdnsservers", "USB 10/100/1000 LAN", "208.67.222.222", "208.67.220.220"});
    MachostLab::Run({"networksetup", "-setv6manual", "USB 10/100/1000 LAN", "2001:db8::10", "64", "2001:db8::1"});
    originalServices_ = MachostLab::State().at("services");
  }

  std::string DaemonLogs() const {
    std::string logs;
    for (const fs::path& log : {kServiceLog, fs::path("/var/log/com.velmora.orvo.err.log"), kWatchdogLog,
                                fs::path("/var/run/machost/launchd.log")}) {
      logs += "\n--- " + log.string() + "\n" + testsupport::ReadFile(log);
    }
    return logs;
  }

  nlohmann::json originalServices_;
  exec::Process helper_;
  std::string publicKey_;
  pid_t servicePid_ = 0, watchdogPid_ = 0;
};

TEST_F(CrashRecovery, AKilledServiceIsCleanedUpAfterAndStartedAgain) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_EQ(kill(servicePid_, SIGKILL), 0);
  ExpectRecovered();
  EXPECT_TRUE(Eventually([this] {
    const pid_t now = JobPid(kServiceLabel);
    return now > 0 && now != servicePid_;
  })) << DaemonLogs();
  EXPECT_TRUE(testsupport::WaitForListener(9098, 60s)) << "the new service listens\n" << DaemonLogs();
}

// A user who renamed the Wi-Fi service and set DNS 9.9.9.9 and link-local IPv6 on it gets exactly
// that back from the watchdog, not the resets' empty DNS and automatic IPv6.
TEST_F(CrashRecovery, ARenamedServiceGetsItsUsersOwnDnsAndIPv6BackAfterAKill) {
  MachostLab::Machost({"service", "rename", "Wi-Fi", "Office Wi-Fi"});
  MachostLab::Run({"networksetup", "-setdnsservers", "Office Wi-Fi", "9.9.9.9"});
  MachostLab::Run({"networksetup", "-setv6LinkLocal", "Office Wi-Fi"});
  originalServices_ = MachostLab::State().at("services");
  ASSERT_NO_FATAL_FAILURE(Connect());
  // The connect sets DNS and IPv6 on tasks of their own, after it answered.
  ASSERT_TRUE(Eventually([] {
    const auto office = MachostLab::State().at("services").at(0);
    return office.at("dns") != nlohmann::json::array({"9.9.9.9"}) && office.at("ipv6") == "off";
  })) << "VPN DNS and IPv6 off while connected";
  ASSERT_EQ(kill(servicePid_, SIGKILL), 0);
  ExpectRecovered();
}

// A stop of the service is a disconnect: it gives the host back itself, and the watchdog, with
// nothing recorded any more, keeps watching instead of ending into launchd's restarts.
TEST_F(CrashRecovery, StopServiceThroughTheHelperDisconnectsFirst) {
  UsersOwnSettings();
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_EQ(testsupport::HelperCommand("stop-service"), "🛑 Service stopped");
  EXPECT_THAT(testsupport::ReadFile(kServiceLog), HasSubstr("Stopping while connected: disconnecting first"));
  ExpectHostAsBefore();
  EXPECT_FALSE(MachostLab::State().at("jobs").contains(kServiceLabel)) << "only the client daemon was unloaded";
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(servicePid_)));
  // Told to stop by the disconnect, the watchdog is started again once by launchd, and then stays.
  EXPECT_TRUE(Eventually([] { return JobPid(kWatchdogLabel) > 0; }, 30s)) << DaemonLogs();
  const auto starts = StartedPids(kWatchdogLabel).size();
  std::this_thread::sleep_for(12s);
  EXPECT_EQ(StartedPids(kWatchdogLabel).size(), starts) << DaemonLogs();
  EXPECT_THAT(testsupport::ReadFile(kWatchdogLog), Not(HasSubstr("is NOT running.\n")));
}

// A shutdown stops both daemons at the same moment: the service disconnects, the watchdog waits for
// it, and nothing is left, DNS and IPv6 included (saved settings that would outlive the boot).
TEST_F(CrashRecovery, AShutdownWhileConnectedLeavesNothing) {
  UsersOwnSettings();
  ASSERT_NO_FATAL_FAILURE(Connect());
  MachostLab::Shutdown();
  ExpectHostAsBefore();
  const std::string watchdogLog = testsupport::ReadFile(kWatchdogLog);
  EXPECT_THAT(watchdogLog, HasSubstr("[Watchdog] Stop signalled."));
  EXPECT_THAT(watchdogLog, Not(HasSubstr("still holds its connection"))) << DaemonLogs();
}

// configd acting in the middle of a shutdown's disconnect (a DHCP renewal re-adding Wi-Fi's default
// just before the teardown puts the physical default back) leaves the host exact, configd's own list
// of its defaults included: the teardown's add meets configd's default and changes it.
TEST_F(CrashRecovery, ConfigdActingInTheMiddleOfAShutdownsDisconnectLeavesTheHostExact) {
  const std::string configdBefore = MachostLab::Run({ORVO_SOURCE_DIR "/tools/machost/bin/machost", "configd", "show"});
  ASSERT_NO_FATAL_FAILURE(Connect());
  // Within the stop's limit for a host command.
  MachostLab::Machost({"delay", "--times", "1", "1", "route", "-n", "add", "default", "192.168.1.1"});
  auto shutdown = std::async(std::launch::async, [] { MachostLab::Shutdown(); });
  ASSERT_TRUE(Eventually([] { return MachostLab::State().at("faults").empty(); }, 60s)) << DaemonLogs();
  MachostLab::Machost({"configd", "renew", "Wi-Fi"});
  shutdown.get();
  ExpectHostAsBefore();
  EXPECT_EQ(MachostLab::Run({ORVO_SOURCE_DIR "/tools/machost/bin/machost", "configd", "show"}), configdBefore);
  EXPECT_THAT(testsupport::ReadFile(kServiceLog), HasSubstr("Stopping while connected: disconnecting first"));
  const std::vector<std::string> change = {"route", "-n", "change", "default", "192.168.1.1"};
  EXPECT_THAT(MachostLab::Argvs("route"), testing::Contains(change)) << "configd's default was there first";
}

// A power loss, a panic or a forced restart: nothing ran at the end, and the boot reuses PIDs. The
// record names a live process that is not the service. After the boot DNS and IPv6 are given back
// within seconds, no route is touched (they died with the boot, and what holds their names now is
// not ours), and the peer is removed once the server answers.
TEST_F(CrashRecovery, ARestartAfterAPowerLossGivesBackDnsAndIPv6AndTouchesNoRoute) {
  UsersOwnSettings();
  MachostLab::SetThrottleInterval(120);  // no restart of the daemons before the power goes
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_EQ(kill(watchdogPid_, SIGKILL), 0);
  ASSERT_EQ(kill(servicePid_, SIGKILL), 0);
  auto unrelated = exec::Start({"sleep", "600"});
  ASSERT_TRUE(unrelated.has_value());
  const fs::path record = kAppSupport / ".config" / "host-state.json";
  auto state = nlohmann::json::parse(testsupport::ReadFile(record));
  state["connection"]["pid"] = unrelated->Pid();
  testsupport::WriteFile(record, state.dump());
  const std::string bootBefore = testsupport::ReadFile("/proc/sys/kernel/random/boot_id");

  MachostLab::ClearLog();
  MachostLab::Reboot();
  EXPECT_NE(testsupport::ReadFile("/proc/sys/kernel/random/boot_id"), bootBefore);
  EXPECT_FALSE(InterfaceExists("utun0"));
  const auto booted = std::chrono::steady_clock::now();
  EXPECT_TRUE(Eventually([this] { return MachostLab::State().at("services") == originalServices_; }, 30s))
      << DaemonLogs();
  EXPECT_LT(std::chrono::steady_clock::now() - booted, 20s);
  ExpectHostAsBefore();
  for (const auto& argv : MachostLab::Argvs("route")) {
    EXPECT_TRUE(argv.size() < 3 || (argv[2] != "add" && argv[2] != "delete" && argv[2] != "change"))
        << "a route of an earlier boot is never touched: " << testing::PrintToString(argv);
  }
  EXPECT_EQ(MachostLab::Argvs("ifconfig"), std::vector<std::vector<std::string>>{});
  EXPECT_TRUE(fs::exists("/proc/" + std::to_string(unrelated->Pid()))) << "the unrelated process is left alone";
  (void)unrelated->Kill(SIGKILL);
  (void)unrelated->Wait();
}

// The server out of reach while the watchdog cleans up (Wi-Fi without internet, a captive portal):
// the host is given back at once, the removal stays pending and is tried again until the server
// answers, and the peer is removed exactly once.
TEST_F(CrashRecovery, APeerIsRemovedOnceTheServerIsInReachAgain) {
  MachostLab::SetThrottleInterval(1);
  ASSERT_NO_FATAL_FAILURE(Connect());
  MachostLab::Run({"ip", "-n", kRouterNamespace, "address", "del", std::string(MachostLab::kServer) + "/32", "dev", "lo"});
  ASSERT_EQ(kill(servicePid_, SIGKILL), 0);
  EXPECT_TRUE(Eventually([this] { return MachostLab::KernelRoutes() == originalRoutes_; }, 60s)) << DaemonLogs();
  EXPECT_TRUE(Eventually([] {
    const auto text = testsupport::ReadFile(kAppSupport / ".config" / "host-state.json");
    return !text.empty() && nlohmann::json::parse(text).contains("pendingRemovals") &&
           !nlohmann::json::parse(text).contains("connection");
  })) << DaemonLogs();
  EXPECT_TRUE(Records("/peer/remove-peer").empty());
  std::this_thread::sleep_for(5s);
  MachostLab::Run({"ip", "-n", kRouterNamespace, "address", "add", std::string(MachostLab::kServer) + "/32", "dev", "lo"});
  ExpectHostAsBefore();
}

// A watchdog job that is not loaded (kickstart: 113) is bootstrapped from its definition before the
// connect changes anything, and then guards the connection.
TEST_F(CrashRecovery, AWatchdogThatIsNotLoadedIsBootstrappedBeforeTheConnect) {
  MachostLab::Run({"launchctl", "bootout", "system/com.velmora.orvomonitor"});
  ASSERT_FALSE(MachostLab::State().at("jobs").contains(kWatchdogLabel));
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_THAT(testsupport::ReadFile(kServiceLog), HasSubstr("ORVOProcessMonitor is not loaded: bootstrapping it"));
  ASSERT_EQ(kill(servicePid_, SIGKILL), 0);
  ExpectRecovered();
}

// A kill at a chosen step of a connect or a disconnect: the stand-in holds the service just before a
// command, and the service is killed with the held command (which so never runs). Whatever the
// step, the watchdog leaves the routes, DNS and IPv6 exact and no peer of ours at the server.
struct KillPoint {
  enum class Phase { kConnect, kSwitch, kDisconnect };
  const char* name;
  std::vector<std::string> held;  // the tool and the first arguments of the command held
  Phase phase;
  bool peerAdded;
  int passed = 0;  // matching runs let through before the one held
  bool shutdown = false;  // the Mac shuts down at that step, instead of a kill
};

void PrintTo(const KillPoint& point, std::ostream* out) { *out << point.name; }

// The process group of the stand-in tool run that is held, once it holds (0 when it never did).
pid_t HeldGroup(const std::vector<std::string>& held) {
  std::string needle = "bin/" + held[0];
  for (std::size_t i = 1; i < held.size(); ++i) needle += std::string(1, '\0') + held[i];
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < until) {
    // The run has taken the delay once the fault is used up; before, it may still do its work.
    if (!MachostLab::State().at("faults").empty()) {
      std::this_thread::sleep_for(50ms);
      continue;
    }
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (testsupport::ReadFile(entry.path() / "cmdline").find(needle) == std::string::npos) continue;
      const pid_t group = getpgid(std::stoi(name));
      if (group > 0) return group;
    }
    std::this_thread::sleep_for(50ms);
  }
  return 0;
}

class KillAtAStep : public CrashRecovery, public testing::WithParamInterface<KillPoint> {};

TEST_P(KillAtAStep, IsUndoneExactly) {
  using Phase = KillPoint::Phase;
  const KillPoint& point = GetParam();
  UsersOwnSettings();
  if (point.phase != Phase::kConnect) {
    ASSERT_NO_FATAL_FAILURE(Connect());
  }
  servicePid_ = JobPid(kServiceLabel);
  watchdogPid_ = JobPid(kWatchdogLabel);
  if (point.passed > 0) {
    std::vector<std::string> pass = {"delay", "--times", std::to_string(point.passed), "0"};
    pass.insert(pass.end(), point.held.begin(), point.held.end());
    MachostLab::Machost(pass);
  }
  std::vector<std::string> hold = {"delay", "--times", "1", "600"};
  hold.insert(hold.end(), point.held.begin(), point.held.end());
  MachostLab::Machost(hold);
  // The UI's command waits for its answer; the service dies before it gives one.
  std::future<exec::Outcome> command;
  if (point.phase == Phase::kSwitch) {
    // Wi-Fi unplugged: configd makes Ethernet the primary, the monitor moves to en1.
    MachostLab::Machost({"configd", "link", "down", "en0"});
  } else {
    command = std::async(std::launch::async, [this, &point] {
      return Orvoctl(point.phase == Phase::kDisconnect ? std::vector{Step("disconnect-wireguard")} : ConnectSteps());
    });
  }
  const pid_t held = HeldGroup(point.held);
  ASSERT_GT(held, 0) << DaemonLogs();
  publicKey_ = testsupport::ReadFile(kAppSupport / ".config" / "public.key");
  if (point.shutdown) {
    // The held command stays held: the service's stop must cut it short to end in time.
    MachostLab::Shutdown();
    if (command.valid()) command.wait();
    (void)killpg(held, SIGKILL);
    return ExpectHostAsBefore(point.peerAdded);
  }
  ASSERT_EQ(kill(servicePid_, SIGKILL), 0);
  ASSERT_EQ(killpg(held, SIGKILL), 0);
  if (command.valid()) command.wait();
  if (point.phase != Phase::kSwitch) return ExpectRecovered(point.peerAdded);
  // The host given back is the one switched to: its default route through en1's router, Wi-Fi's
  // subnet gone with its link.
  std::set<testsupport::KernelRoute> switched;
  for (const auto& route : originalRoutes_) {
    if (std::get<0>(route) != "default" && std::get<2>(route) != "en0") switched.insert(route);
  }
  switched.insert({"default", "192.168.2.1", "en1"});
  ExpectRecovered(point.peerAdded, switched);
}

INSTANTIATE_TEST_SUITE_P(
    ConnectAndDisconnect, KillAtAStep,
    testing::Values(
        // The gateway read, after the check for another VPN's default route (the first table read).
        KillPoint{"BeforeThePeerIsAdded", {"netstat", "-rn", "-f", "inet"}, KillPoint::Phase::kConnect, false, 1},
        KillPoint{"BeforeTheTunnelIsAddressed", {"ifconfig", "utun0", "inet"}, KillPoint::Phase::kConnect, true},
        KillPoint{"BetweenRouteStepsWithNoDefaultRoute", {"route", "-n", "delete", "203.0.113.10/32"},
                  KillPoint::Phase::kConnect, true},
        KillPoint{"BeforeTheTunnelsDefaultRoute", {"route", "-n", "add", "default", "-interface"},
                  KillPoint::Phase::kConnect, true},
        KillPoint{"WhileDnsIsChanged", {"networksetup", "-setdnsservers"}, KillPoint::Phase::kConnect, true},
        KillPoint{"WhileIPv6IsSwitchedOff", {"networksetup", "-setv6off"}, KillPoint::Phase::kConnect, true},
        KillPoint{"SwitchBeforeTheServerRouteOnTheNewNetwork", {"route", "-n", "add", "203.0.113.10/32", "192.168.2.1"},
                  KillPoint::Phase::kSwitch, true},
        KillPoint{"DisconnectBetweenRouteSteps", {"route", "-n", "add", "default", "192.168.1.1"},
                  KillPoint::Phase::kDisconnect, true},
        KillPoint{"ShutdownWhileTheTunnelIsAddressed", {"ifconfig", "utun0", "inet"}, KillPoint::Phase::kConnect,
                  true, 0, true},
        KillPoint{"ShutdownWhileDnsIsChanged", {"networksetup", "-setdnsservers"}, KillPoint::Phase::kConnect, true,
                  0, true}),
    [](const testing::TestParamInfo<KillPoint>& point) { return std::string(point.param.name); });

}  // namespace
}  // namespace systemtest
