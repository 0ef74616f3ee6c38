// The watchdog's clean-up after the client service died, on the macOS host stand-in: a connected
// host is faked with the commands the client's connect runs and the record it writes, the client is
// killed, and the host, the peer service, the record and the log are read after the watchdog ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/exec/Exec.h"
#include "support/HttpTestServer.h"
#include "support/MachostLab.h"
#include "support/Occurrences.h"
#include "watchdog/WatchdogProcess.h"
#include "platform/base/ProcessIdentity.h"
#include "wireguard/utils/HostState.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::MachostLab;

namespace {

constexpr const char* kPublicKey = "cHVibGljIGtleSBvZiB0aGUgY2xpZW50IGluIGJhc2U2NA==";
constexpr const char* kRemoved = R"({"success":true,"message":"peer removed"})";

const fs::path kRecord = "/Library/Application Support/ORVO/.config/host-state.json";

class Cleanup : public testing::Test {
 protected:
  void SetUp() override {
    physicalRoutes_ = MachostLab::KernelRoutes();
    fs::create_directories(kRecord.parent_path());
    testsupport::WriteFile(kRecord.parent_path() / "public.key", kPublicKey);
    ConnectHost();
    MachostLab::ClearLog();
  }

  // What the client's connect leaves: the tunnel addressed and up, all traffic into it, the server
  // reached through the physical gateway, the VPN's DNS server and IPv6 off.
  void ConnectHost(bool makeTun = true) {
    if (makeTun) MachostLab::MakeTun("utun4");
    const std::vector<std::vector<std::string>> steps = {
        {"ifconfig", "utun4", "inet", "10.8.0.2", "netmask", "255.255.255.0", "up"},
        {"route", "-n", "delete", "default"},
        {"route", "-n", "add", std::string(MachostLab::kServer) + "/32", "192.168.1.1"},
        {"route", "-n", "add", "default", "-interface", "utun4"},
        {"networksetup", "-setdnsservers", "Wi-Fi", "10.8.0.1"},
        {"networksetup", "-setv6off", "Wi-Fi"},
    };
    for (const auto& argv : steps) MachostLab::Run(argv);
    ASSERT_NE(MachostLab::KernelRoutes(), physicalRoutes_);
  }

  // What the client's connect records before its changes: the whole connection, under its own PID,
  // and what Wi-Fi had before its DNS and IPv6 were changed.
  void RecordConnection(pid_t pid, const std::string& gateway = "192.168.1.1",
                        const std::function<void(utils::ConnectionRecord&)>& adjust = {}) {
    utils::ConnectionRecord connection{
        .state = utils::ConnectionRecord::kConnected, .pid = pid, .uid = "u-7", .jwtToken = "jwt-of-the-user",
        .peerService = "http://" + peerService_.Address(), .publicKey = kPublicKey, .serverAddress = MachostLab::kServer,
        .tunnel = "utun4", .gateway = gateway, .gatewayInterface = "en0"};
    if (adjust) adjust(connection);
    ASSERT_TRUE(utils::ChangeHostState([&](utils::HostState& s) {
      s.connection = connection;
      utils::RecordedService* wifi = s.Service("Wi-Fi");
      wifi->dnsHad = std::vector<std::string>{};
      wifi->dnsSet = {"10.8.0.1"};
      wifi->ipv6Had = utils::IPv6Setting{.mode = "automatic"};
    }));
  }

  static utils::HostState Record() { return utils::PeekHostState().value(); }

  void Update(const std::string& body) {
    const auto reply = testsupport::Send(testsupport::EndpointPost(body));
    ASSERT_EQ(reply.statusCode, 200);
  }

  // The watched process dies; the watchdog finds it gone at its next check and ends.
  std::optional<int> KillClientAndWait() {
    client_.Kill();
    return watchdog_.WaitForExit();
  }

  void ExpectHostRestored() {
    EXPECT_EQ(MachostLab::KernelRoutes(), physicalRoutes_);
    const auto state = MachostLab::State();
    for (const auto& service : state.at("services")) {
      if (service.at("name") != "Wi-Fi") continue;
      EXPECT_EQ(service.at("dns"), nlohmann::json::array());
      EXPECT_EQ(service.at("ipv6"), "automatic");
    }
  }

  // The texts appear in the log in this order.
  void ExpectInOrder(const std::vector<std::string>& texts) const {
    const std::string log = watchdog_.Log();
    std::size_t at = 0;
    for (const auto& text : texts) {
      const auto found = log.find(text, at);
      ASSERT_NE(found, std::string::npos) << "missing in order: " << text << "\n" << log;
      at = found + text.size();
    }
  }

  std::vector<std::vector<std::string>> CleanupArgvs() const {
    std::vector<std::vector<std::string>> argvs;
    for (const auto& tool : {"route", "ifconfig", "networksetup"}) {
      for (auto& argv : MachostLab::Argvs(tool)) argvs.push_back(std::move(argv));
    }
    return argvs;
  }

  MachostLab lab_;
  std::set<testsupport::KernelRoute> physicalRoutes_;
  testsupport::HttpTestServer peerService_;
  testsupport::WatchedProcess client_;
  testsupport::WatchdogProcess watchdog_;
};

TEST_F(Cleanup, RestoresTheHostThenRemovesThePeerThenEnds) {
  peerService_.Script("POST", "/peer/remove-peer", testsupport::Reply(200, kRemoved));
  RecordConnection(client_.Pid());
  watchdog_.StartWatching(client_.Pid());
  const std::string pid = std::to_string(client_.Pid());
  EXPECT_EQ(KillClientAndWait(), 0);

  const auto removal = peerService_.WaitForRequest("/peer/remove-peer", 1s);
  ASSERT_TRUE(removal);
  EXPECT_NE(removal->body.find(kPublicKey), std::string::npos) << removal->body;
  EXPECT_NE(removal->body.find("u-7"), std::string::npos) << removal->body;
  ExpectHostRestored();
  ExpectInOrder({
      "[Watchdog] PID " + pid + " is NOT running.\n",
      "[Cleanup Step 1] Running: [sudo route -n delete default]\n",
      "[Cleanup Step 1] Success\n",
      "[Cleanup Step 2] Running: [sudo route -n delete 203.0.113.10/32]\n",
      "[Cleanup Step 2] Success\n",
      "[Cleanup Step 3] Running: [sudo route -n add default 192.168.1.1]\n",
      "[Cleanup Step 3] Success\n",
      "[Cleanup Step 4] Running: [sudo ifconfig utun4 down]\n",
      "[Cleanup Step 4] Success\n",
      "VPN routing and interface have been removed.\n",
      // The server in reach again through the physical network.
      "Remove Peer Response:peer removed\n",
      "Peer removed successfully: peer removed\n",
      "Error: activeIPs is nil\n",
      "============== []\n",
      "WireGuard tunnel removed successfully!\n",
      "✅ Firewall reset successfully.\n",
  });
  EXPECT_NE(watchdog_.Log().find("Running: [ifconfig utun4], Output: "), std::string::npos);
  EXPECT_EQ(watchdog_.Log().find("jwt-of-the-user"), std::string::npos) << "the token is never logged";
  EXPECT_EQ(watchdog_.Console().rfind("192.168.1.1 --------- en0\n", 0), 0u) << watchdog_.Console();
  EXPECT_FALSE(fs::exists(kRecord)) << "the connection and its removal are settled";
}

// What was not recorded was not changed: with no connection recorded the watchdog undoes nothing
// when the process it was started for goes, whatever updates said, and keeps watching for one
// rather than end into launchd's restarts.
TEST_F(Cleanup, WithNoConnectionRecordedNothingIsUndoneAndItKeepsWatching) {
  watchdog_.StartWatching(client_.Pid(), {});
  Update(R"({"type":"update","serverUrl":"http://198.51.100.1","wgExternalIP":"198.51.100.2",)"
         R"("wgInterfaceName":"utun4","defaultGateway":"192.168.1.1","defaultInterface":"en0"})");
  const auto routes = MachostLab::KernelRoutes();
  const auto services = MachostLab::State().at("services");
  const pid_t pid = client_.Pid();
  client_.Kill();
  EXPECT_TRUE(watchdog_.WaitForLog("[Watchdog] PID " + std::to_string(pid) +
                                   " is NOT running, and no connection is recorded: nothing to undo.\n"))
      << watchdog_.Log();
  EXPECT_FALSE(watchdog_.WaitForExit(4s)) << "still watching";
  EXPECT_EQ(CleanupArgvs(), std::vector<std::vector<std::string>>{});
  EXPECT_EQ(MachostLab::KernelRoutes(), routes);
  EXPECT_EQ(MachostLab::State().at("services"), services);
  EXPECT_TRUE(peerService_.Requests().empty());
  watchdog_.Signal(SIGTERM);
  EXPECT_EQ(watchdog_.WaitForExit(), 0);
}

TEST_F(Cleanup, ATunnelInterfaceAlreadyGoneIsNotTakenDown) {
  peerService_.Script("POST", "/peer/remove-peer", testsupport::Reply(200, kRemoved));
  RecordConnection(client_.Pid());
  watchdog_.StartWatching(client_.Pid());
  MachostLab::Run({"ip", "link", "delete", "utun4"});  // gone with the device of the dead client
  EXPECT_EQ(KillClientAndWait(), 0);
  ExpectHostRestored();
  ExpectInOrder({"[Cleanup Step 3] Success\n", "VPN routing and interface have been removed.\n"});
  EXPECT_EQ(watchdog_.Log().find("[Cleanup Step 4]"), std::string::npos);
  const std::vector<std::vector<std::string>> ifconfigs = {{"ifconfig", "utun4"}};
  EXPECT_EQ(MachostLab::Argvs("ifconfig"), ifconfigs);
}

// A route step that fails or hangs is logged and passed over: the later steps and the give-back of
// DNS and IPv6 still run, and the failure is reported once everything is done.
struct StepFault {
  const char* name;
  std::vector<std::string> machost;  // the fault, as `machost ...` takes it
  std::size_t step;
  const char* error;
};

void PrintTo(const StepFault& fault, std::ostream* os) { *os << fault.name; }

class CleanupStepFault : public Cleanup, public testing::WithParamInterface<StepFault> {};

TEST_P(CleanupStepFault, IsLoggedAndEverythingAfterItStillRuns) {
  const StepFault& fault = GetParam();
  peerService_.Script("POST", "/peer/remove-peer", testsupport::Reply(200, kRemoved));
  RecordConnection(client_.Pid());
  watchdog_.StartWatching(client_.Pid());
  MachostLab::Machost(fault.machost);
  const auto killed = std::chrono::steady_clock::now();
  EXPECT_EQ(KillClientAndWait(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 20s) << "a hung step is cut at its limit";

  std::vector<std::string> expected;
  for (std::size_t step = 1; step <= 4; ++step) {
    expected.push_back("[Cleanup Step " + std::to_string(step) + "] Running: ");
    expected.push_back("[Cleanup Step " + std::to_string(step) + "] " +
                       (step == fault.step ? std::string("Error: ") + fault.error : "Success") + "\n");
  }
  expected.push_back("failed to remove VPN routing: cleanup failed: step " + std::to_string(fault.step) + ": " +
                     fault.error + "\n");
  expected.push_back("WireGuard tunnel removed successfully!\n");
  expected.push_back("✅ Firewall reset successfully.\n");
  ExpectInOrder(expected);
  EXPECT_EQ(watchdog_.Log().find("VPN routing and interface have been removed."), std::string::npos);
  const nlohmann::json state = MachostLab::State();  // the loop below must not range over a temporary's part
  for (const auto& service : state.at("services")) {
    if (service.at("name") != "Wi-Fi") continue;
    EXPECT_EQ(service.at("dns"), nlohmann::json::array());
    EXPECT_EQ(service.at("ipv6"), "automatic");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cleanup, CleanupStepFault,
    testing::Values(StepFault{"Failed",
                              {"fail", "--status", "1", "--stderr", "route: writing to routing socket: not in table",
                               "route", "-n", "delete", "default"},
                              1,
                              "exit status 1"},
                    StepFault{"Hung",
                              {"delay", "60", "route", "-n", "delete", std::string(MachostLab::kServer) + "/32"},
                              2,
                              "timed out after 3s"}),
    [](const testing::TestParamInfo<StepFault>& fault) { return std::string(fault.param.name); });

// The removal is waited for 5 seconds and not cancelled, after the host is given back: a server
// that answers late holds nothing up, and the removal stays pending in the record until one that
// answers in time settles it (here the next watchdog's, which finds the peer gone: 404).
TEST_F(Cleanup, ARemovalAnsweredLateStaysPendingUntilTheServerSettlesIt) {
  peerService_.Script("POST", "/peer/remove-peer",
                      testsupport::ScriptedReply{.status = 200, .body = kRemoved, .delay = 7s});
  RecordConnection(client_.Pid());
  watchdog_.StartWatching(client_.Pid());
  const auto killed = std::chrono::steady_clock::now();
  EXPECT_EQ(KillClientAndWait(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - killed, 5s);
  ExpectHostRestored();
  ExpectInOrder({
      "VPN routing and interface have been removed.\n",
      "Timeout reached while waiting for peer removal response, continuing...\n",
      "WireGuard tunnel removed successfully!\n",
  });
  utils::HostState record = Record();
  EXPECT_FALSE(record.connection);
  ASSERT_EQ(record.pendingRemovals.size(), 1u);
  EXPECT_EQ(record.pendingRemovals[0].publicKey, kPublicKey);
  EXPECT_EQ(record.pendingRemovals[0].peerService, "http://" + peerService_.Address());

  peerService_.Script("POST", "/peer/remove-peer", testsupport::Reply(404, R"({"success":false,"message":"peer not found"})"));
  testsupport::WatchedProcess nextClient;
  testsupport::WatchdogProcess next;
  next.StartWatching(nextClient.Pid());
  ASSERT_TRUE(next.WaitForLog("Remove Peer Response:peer not found\n")) << next.Log();
  for (int i = 0; i < 50 && fs::exists(kRecord); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(kRecord)) << "settled: an unknown peer is a removed one";
}

// A pending removal is tried again, sooner at first and then less often, until the server settles
// it: removed, unknown, or refused for good (the token rejected: not tried again, and the log
// shows no token). Until then it stays in the record.
struct LaterAnswer {
  const char* name;
  int status;
  const char* logged;
};

void PrintTo(const LaterAnswer& answer, std::ostream* os) { *os << answer.name; }

class PendingRemoval : public Cleanup, public testing::WithParamInterface<LaterAnswer> {};

TEST_P(PendingRemoval, IsTriedAgainUntilTheServerSettlesIt) {
  const LaterAnswer& answer = GetParam();
  peerService_.Script("POST", "/peer/remove-peer", testsupport::Reply(503, R"({"message":"busy"})"));
  ASSERT_TRUE(utils::ChangeHostState([&](utils::HostState& s) {
    s.pendingRemovals.push_back({.peerService = "http://" + peerService_.Address(), .publicKey = kPublicKey,
                                 .uid = "u-7", .jwtToken = "jwt-of-the-user"});
  }));
  watchdog_.StartWatching(client_.Pid());
  const auto removals = [this] {
    std::size_t n = 0;
    for (const auto& r : peerService_.Requests()) n += r.target == "/peer/remove-peer";
    return n;
  };
  for (int i = 0; i < 100 && removals() < 2; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(removals(), 2u) << "once at once, once more two seconds later\n" << watchdog_.Log();
  EXPECT_EQ(Record().pendingRemovals.size(), 1u) << "a busy server settles nothing";

  peerService_.Script("POST", "/peer/remove-peer",
                      testsupport::Reply(answer.status, R"({"success":false,"message":"answered"})"));
  ASSERT_TRUE(watchdog_.WaitForLog(answer.logged, 15s)) << watchdog_.Log();
  for (int i = 0; i < 50 && fs::exists(kRecord); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(kRecord)) << watchdog_.Log();
  const std::size_t settledAfter = removals();
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(removals(), settledAfter) << "not tried again once settled";
  EXPECT_TRUE(watchdog_.Running()) << "it goes on watching";
  EXPECT_EQ(watchdog_.Log().find("jwt-of-the-user"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cleanup, PendingRemoval,
    testing::Values(LaterAnswer{"Removed", 200, "Peer removed successfully: answered\n"},
                    LaterAnswer{"UnknownPeer", 404, "Peer removed successfully: answered\n"},
                    LaterAnswer{"TokenRejected", 401, "(HTTP status 401): not tried again\n"}),
    [](const testing::TestParamInfo<LaterAnswer>& answer) { return std::string(answer.param.name); });

// While a connection is recorded its live service tries the removals it finds pending (at its next
// connect): the watchdog neither sends them meanwhile nor looks more often than its interval.
TEST_F(Cleanup, APendingRemovalWaitsWhileAConnectionIsRecorded) {
  peerService_.Script("POST", "/peer/remove-peer", testsupport::Reply(200, kRemoved));
  RecordConnection(client_.Pid());
  ASSERT_TRUE(utils::ChangeHostState([&](utils::HostState& s) {
    s.pendingRemovals.push_back({.peerService = "http://" + peerService_.Address(), .publicKey = "an-earlier-key"});
  }));
  watchdog_.StartWatching(client_.Pid());
  std::this_thread::sleep_for(4s);
  EXPECT_TRUE(peerService_.Requests().empty());
  EXPECT_LE(testsupport::Occurrences(watchdog_.Log(), "is still running..."), 2u) << watchdog_.Log();
  EXPECT_EQ(Record().pendingRemovals.size(), 1u);
}

TEST_F(Cleanup, WithoutAGatewayTheDefaultRouteIsLeftAlone) {
  peerService_.Script("POST", "/peer/remove-peer", testsupport::Reply(200, kRemoved));
  RecordConnection(client_.Pid(), "");
  watchdog_.StartWatching(client_.Pid());
  EXPECT_EQ(KillClientAndWait(), 0);
  ExpectInOrder({
      "No physical gateway recorded: the default route is left as it is\n",
      "[Cleanup Step 1] Running: [sudo route -n delete 203.0.113.10/32]\n",
      "[Cleanup Step 2] Running: [sudo ifconfig utun4 down]\n",
      "VPN routing and interface have been removed.\n",
  });
  for (const auto& argv : MachostLab::Argvs("route")) {
    EXPECT_NE(argv, (std::vector<std::string>{"route", "-n", "delete", "default"}));
  }
}

// A reconnecting client restarts the watchdog (SIGTERM), and a new client's disconnect may post
// "stop": neither cuts a clean-up short, which would leave the host without a default route.
TEST_F(Cleanup, ATerminationSignalDuringTheCleanUpWaitsForItsEnd) {
  peerService_.Script("POST", "/peer/remove-peer",
                      testsupport::ScriptedReply{.status = 200, .body = kRemoved, .delay = 2s});
  RecordConnection(client_.Pid());
  watchdog_.StartWatching(client_.Pid(), {});  // as the daemon launchd runs
  MachostLab::Machost({"delay", "2", "route", "-n", "delete", "default"});
  client_.Kill();
  ASSERT_TRUE(watchdog_.WaitForLog("is NOT running"));
  watchdog_.Signal(SIGTERM);
  EXPECT_EQ(watchdog_.WaitForExit(), 0);
  ExpectHostRestored();
  ExpectInOrder({
      "[Watchdog] Clean-up in progress: stopping once it has finished.\n",
      "[Cleanup Step 4] Success\n",
      "✅ Firewall reset successfully.\n",
  });
}

TEST_F(Cleanup, AStopDuringTheCleanUpIsRefusedAndTheCleanUpEnds) {
  peerService_.Script("POST", "/peer/remove-peer", testsupport::Reply(200, kRemoved));
  RecordConnection(client_.Pid());
  watchdog_.StartWatching(client_.Pid());
  MachostLab::Machost({"delay", "2", "route", "-n", "delete", "default"});
  client_.Kill();
  ASSERT_TRUE(watchdog_.WaitForLog("is NOT running"));
  // The connection stays recorded until the clean-up has undone it.
  const auto reply = testsupport::Send(testsupport::EndpointPost(R"({"type":"stop"})"));
  EXPECT_EQ(reply.statusCode, 409);
  EXPECT_EQ(watchdog_.WaitForExit(), 0);
  ExpectHostRestored();
  ExpectInOrder({"[Watchdog] Stop refused: a connection is still recorded.", "[Cleanup Step 4] Success\n",
                 "✅ Firewall reset successfully.\n"});
}

// A local process that took the secret can post any "update": the record, written by the service as
// root, is what the clean-up undoes, and its PID is the one watched.
TEST_F(Cleanup, TheRecordAloneDecidesWhatIsWatchedAndUndone) {
  peerService_.Script("POST", "/peer/remove-peer", testsupport::Reply(200, kRemoved));
  RecordConnection(client_.Pid());
  watchdog_.StartWatching(getpid());  // as started before the connect: the PID file's service
  Update(R"({"type":"update","serverUrl":"http://198.51.100.1","wgExternalIP":"198.51.100.2",)"
         R"("wgInterfaceName":"lo","defaultGateway":"192.168.1.99","defaultInterface":"en1"})");
  EXPECT_EQ(KillClientAndWait(), 0);

  const auto removal = peerService_.WaitForRequest("/peer/remove-peer", 1s);
  ASSERT_TRUE(removal) << watchdog_.Log();
  EXPECT_NE(removal->body.find(kPublicKey), std::string::npos) << removal->body;
  ExpectHostRestored();
  for (const auto& argv : CleanupArgvs()) {
    for (const auto& word : argv) EXPECT_TRUE(word.find("198.51.100") == std::string::npos && word != "lo") << word;
  }
  EXPECT_FALSE(fs::exists("/Library/Application Support/ORVO/.config/host-state.json")) << "the connection is undone";
  EXPECT_EQ(watchdog_.Log().find("jwt-of-the-user"), std::string::npos);
}

// A PID is the service only with the start and the boot recorded with it: a boot and a long uptime
// reuse PIDs. Another process under the recorded PID is cleaned up after at once; a connection of an
// earlier boot has only DNS and IPv6 given back (saved settings outlive a boot), while the routes and
// the utun, which died with that boot, are not touched: what holds their names now is not ours.
TEST_F(Cleanup, ALivePidIsTheServiceOnlyWithItsRecordedStartAndBoot) {
  peerService_.Script("POST", "/peer/remove-peer", testsupport::Reply(200, kRemoved));
  const auto connected = MachostLab::KernelRoutes();
  {
    RecordConnection(client_.Pid(), "192.168.1.1", [](utils::ConnectionRecord& c) {
      c.bootId = base::BootIdentity().value();
      c.processStart = "1";  // not the live process's
    });
    testsupport::WatchdogProcess watchdog;
    watchdog.StartWatching(getpid());
    EXPECT_EQ(watchdog.WaitForExit(), 0) << "the live PID is another process: cleaned up at once";
    EXPECT_NE(watchdog.Log().find("is another process now, not the service"), std::string::npos) << watchdog.Log();
    ExpectHostRestored();
  }
  ConnectHost(false);  // the tunnel was only taken down
  MachostLab::ClearLog();
  {
    RecordConnection(client_.Pid(), "192.168.1.1", [](utils::ConnectionRecord& c) {
      c.bootId = "an-earlier-boot";
      c.processStart = base::ProcessStart(static_cast<pid_t>(c.pid)).value().value();
    });
    testsupport::WatchdogProcess watchdog;
    watchdog.StartWatching(getpid());
    EXPECT_EQ(watchdog.WaitForExit(), 0) << watchdog.Log();
    EXPECT_EQ(MachostLab::KernelRoutes(), connected) << "no route of an earlier boot is touched";
    EXPECT_EQ(MachostLab::Argvs("route"), std::vector<std::vector<std::string>>{});
    EXPECT_EQ(MachostLab::Argvs("ifconfig"), std::vector<std::vector<std::string>>{});
    const nlohmann::json state = MachostLab::State();
    for (const auto& service : state.at("services")) {
      if (service.at("name") != "Wi-Fi") continue;
      EXPECT_EQ(service.at("dns"), nlohmann::json::array());
      EXPECT_EQ(service.at("ipv6"), "automatic");
    }
    std::size_t removals = 0;
    for (const auto& r : peerService_.Requests()) removals += r.target == "/peer/remove-peer";
    EXPECT_EQ(removals, 2u) << "the peer removed after each";
    EXPECT_FALSE(fs::exists(kRecord));
  }
}

// Only the end of the connection ends the watchdog: a "stop" while one is recorded is refused.
TEST_F(Cleanup, AStopWhileAConnectionIsRecordedIsRefused) {
  RecordConnection(client_.Pid());
  watchdog_.StartWatching(client_.Pid());
  const auto refused = testsupport::Send(testsupport::EndpointPost(R"({"type":"stop"})"));
  EXPECT_EQ(refused.statusCode, 409);
  EXPECT_EQ(refused.body.value_or(""), "Connection still recorded\n");
  EXPECT_FALSE(watchdog_.WaitForExit(2s)) << "still watching";
  ASSERT_TRUE(utils::ChangeHostState([](utils::HostState& s) { s.connection.reset(); }));
  const auto obeyed = testsupport::Send(testsupport::EndpointPost(R"({"type":"stop"})"));
  EXPECT_EQ(obeyed.body.value_or(""), "Watchdog stopped successfully");
  EXPECT_EQ(watchdog_.WaitForExit(), 0);
  EXPECT_EQ(CleanupArgvs(), std::vector<std::vector<std::string>>{});
}

}  // namespace
