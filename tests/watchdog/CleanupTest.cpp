// The watchdog's clean-up after the client service died, on the macOS host stand-in: a connected
// host is faked with the commands the client's connect runs, the client is killed, and the host,
// the peer service and the log are read after the watchdog ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/exec/Exec.h"
#include "support/HttpTestServer.h"
#include "support/MachostLab.h"
#include "watchdog/WatchdogProcess.h"
#include "wireguard/utils/HostState.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::MachostLab;

namespace {

constexpr const char* kPublicKey = "cHVibGljIGtleSBvZiB0aGUgY2xpZW50IGluIGJhc2U2NA==";
constexpr const char* kRemoved = R"({"success":true,"message":"peer removed"})";

class Cleanup : public testing::Test {
 protected:
  void SetUp() override {
    physicalRoutes_ = MachostLab::KernelRoutes();
    fs::create_directories("/Library/Application Support/ORVO/.config");
    testsupport::WriteFile("/Library/Application Support/ORVO/.config/public.key", kPublicKey);
    ConnectHost();
    MachostLab::ClearLog();
  }

  // What the client's connect leaves: the tunnel addressed and up, all traffic into it, the server
  // reached through the physical gateway, the VPN's DNS server and IPv6 off.
  void ConnectHost() {
    MachostLab::MakeTun("utun4");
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

  std::string AllDetails(const std::string& gateway = "192.168.1.1") const {
    return R"({"type":"update","uid":"u-7","jwtToken":"jwt-of-the-user","serverUrl":"http://)" + peerService_.Address() +
           R"(","wgExternalIP":")" + MachostLab::kServer + R"(","wgInterfaceName":"utun4","defaultGateway":")" + gateway +
           R"(","defaultInterface":"en0"})";
  }

  // What the client's connect records before its changes: the whole connection, under its own PID.
  void RecordConnection(pid_t pid) {
    const utils::ConnectionRecord connection{
        .state = utils::ConnectionRecord::kConnected, .pid = pid, .uid = "u-rec", .jwtToken = "jwt-of-the-user",
        .peerService = "http://" + peerService_.Address(), .publicKey = "recorded-key", .serverAddress = MachostLab::kServer,
        .tunnel = "utun4", .gateway = "192.168.1.1", .gatewayInterface = "en0"};
    ASSERT_TRUE(utils::ChangeHostState([&](utils::HostState& s) { s.connection = connection; }));
  }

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

TEST_F(Cleanup, RemovesThePeerAndRestoresTheHostThenEnds) {
  peerService_.Script("POST", "/peer/remove-peer", testsupport::Reply(200, kRemoved));
  watchdog_.StartWatching(client_.Pid());
  Update(AllDetails());
  const std::string pid = std::to_string(client_.Pid());
  EXPECT_EQ(KillClientAndWait(), 0);

  const auto removal = peerService_.WaitForRequest("/peer/remove-peer", 1s);
  ASSERT_TRUE(removal);
  EXPECT_NE(removal->body.find(kPublicKey), std::string::npos) << removal->body;
  EXPECT_NE(removal->body.find("u-7"), std::string::npos) << removal->body;
  ExpectHostRestored();
  ExpectInOrder({
      "[Watchdog] PID " + pid + " is NOT running.\n",
      "Remove Peer Response:peer removed\n",
      "Peer removed successfully: peer removed\n",
      "[Cleanup Step 1] Running: [sudo route -n delete default]\n",
      "[Cleanup Step 1] Success\n",
      "[Cleanup Step 2] Running: [sudo route -n delete 203.0.113.10/32]\n",
      "[Cleanup Step 2] Success\n",
      "[Cleanup Step 3] Running: [sudo route -n add default 192.168.1.1]\n",
      "[Cleanup Step 3] Success\n",
      "[Cleanup Step 4] Running: [sudo ifconfig utun4 down]\n",
      "[Cleanup Step 4] Success\n",
      "VPN routing and interface have been removed.\n",
      "Error: activeIPs is nil\n",
      "============== []\n",
      "WireGuard tunnel removed successfully!\n",
      "✅ Firewall reset successfully.\n",
  });
  EXPECT_NE(watchdog_.Log().find("Running: [ifconfig utun4], Output: "), std::string::npos);
  EXPECT_EQ(watchdog_.Log().find("jwt-of-the-user"), std::string::npos) << "the token is never logged";
  EXPECT_EQ(watchdog_.Console().rfind("192.168.1.1 --------- en0\n", 0), 0u) << watchdog_.Console();
}

TEST_F(Cleanup, WithoutAnyUpdateNothingOnTheHostChanges) {
  watchdog_.StartWatching(client_.Pid());
  const auto routes = MachostLab::KernelRoutes();
  EXPECT_EQ(KillClientAndWait(), 0);
  ExpectInOrder({
      // No server known: the removal fails at once instead of waiting on a name lookup.
      "Error removing peer:failed to connect to server: Post \"http:///peer/remove-peer\": http: no Host in request URL\n",
      "Timeout waiting for peer removal response, continuing...\n",
      "failed to remove VPN routing: SERVER_IP environment variable not set\n",
      "Error: activeIPs is nil\n",
      "WireGuard tunnel removed successfully!\n",
      "✅ Firewall reset successfully.\n",
  });
  EXPECT_EQ(CleanupArgvs(), std::vector<std::vector<std::string>>{});
  EXPECT_EQ(MachostLab::KernelRoutes(), routes);
  EXPECT_EQ(watchdog_.Console(), " --------- \n");
}

TEST_F(Cleanup, ATunnelInterfaceAlreadyGoneIsNotTakenDown) {
  peerService_.Script("POST", "/peer/remove-peer", testsupport::Reply(200, kRemoved));
  watchdog_.StartWatching(client_.Pid());
  Update(AllDetails());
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
  watchdog_.StartWatching(client_.Pid());
  Update(AllDetails());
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

// The removal is waited for 5 seconds and not cancelled: a reply after 7 seconds is still logged
// when the teardown outlasts it.
TEST_F(Cleanup, APeerServiceThatAnswersAfterSevenSecondsDoesNotHoldTheTeardown) {
  peerService_.Script("POST", "/peer/remove-peer",
                      testsupport::ScriptedReply{.status = 200, .body = kRemoved, .delay = 7s});
  watchdog_.StartWatching(client_.Pid());
  Update(AllDetails());
  MachostLab::Machost({"delay", "2", "route", "-n", "add", "default"});  // within route's 3 s limit
  const auto killed = std::chrono::steady_clock::now();
  EXPECT_EQ(KillClientAndWait(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - killed, 5s);
  ExpectHostRestored();
  ExpectInOrder({
      "Timeout reached while waiting for peer removal response, continuing...\n",
      "[Cleanup Step 3] Running: [sudo route -n add default 192.168.1.1]\n",
      "Remove Peer Response:peer removed\n",
      "[Cleanup Step 3] Success\n",
      "WireGuard tunnel removed successfully!\n",
  });
  EXPECT_EQ(watchdog_.Log().find("Peer removed successfully"), std::string::npos);
}

TEST_F(Cleanup, WithoutAGatewayTheDefaultRouteIsLeftAlone) {
  peerService_.Script("POST", "/peer/remove-peer", testsupport::Reply(200, kRemoved));
  watchdog_.StartWatching(client_.Pid());
  Update(AllDetails(""));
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
  watchdog_.StartWatching(client_.Pid(), {});  // as the daemon launchd runs
  Update(AllDetails());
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

TEST_F(Cleanup, AStopDuringTheCleanUpIsAnsweredAndWaitsForItsEnd) {
  peerService_.Script("POST", "/peer/remove-peer",
                      testsupport::ScriptedReply{.status = 200, .body = kRemoved, .delay = 2s});
  watchdog_.StartWatching(client_.Pid());
  Update(AllDetails());
  client_.Kill();
  ASSERT_TRUE(watchdog_.WaitForLog("is NOT running"));
  const auto reply = testsupport::Send(testsupport::EndpointPost(R"({"type":"stop"})"));
  EXPECT_EQ(reply.body.value_or(""), "Watchdog stopped successfully");
  EXPECT_EQ(watchdog_.WaitForExit(), 0);
  ExpectHostRestored();
  ExpectInOrder({"[Watchdog] Received stop command. Exiting...", "[Cleanup Step 4] Success\n",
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
  EXPECT_NE(removal->body.find("recorded-key"), std::string::npos) << removal->body;
  ExpectHostRestored();
  for (const auto& argv : CleanupArgvs()) {
    for (const auto& word : argv) EXPECT_TRUE(word.find("198.51.100") == std::string::npos && word != "lo") << word;
  }
  EXPECT_FALSE(fs::exists("/Library/Application Support/ORVO/.config/host-state.json")) << "the connection is undone";
  EXPECT_EQ(watchdog_.Log().find("jwt-of-the-user"), std::string::npos);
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
