// The connect and disconnect sequences in detail: what connect stores and tells the watchdog, how
// the add-peer reply makes the endpoint, set-selected-server, and what happens when something on the
// way fails, is missing or is slow (key service, peer service, public key file, host settings).
// Connect always runs to its end; disconnect either stops before it touches anything or runs the
// whole teardown. A recording server on the watchdog's port shows what the service tells it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "platform/base/Base64.h"
#include "platform/base/Hex.h"
#include "platform/base/ProcessIdentity.h"
#include "platform/crypto/X25519.h"
#include "support/Hex.h"
#include "support/HttpTestServer.h"
#include "support/Occurrences.h"
#include "system/SystemFixture.h"
#include "wireguard/utils/RecordLock.h"
#include "wireguard/utils/WatchdogSecret.h"

namespace systemtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testsupport::HttpTestServer;
using testsupport::MachostLab;

const fs::path kConfigDir = "/Library/Application Support/ORVO/.config";
const std::string kPeerService = std::string(MachostLab::kServer) + ":8080";

// The body the watchdog gets: every member, in this order, the token always the user's.
// The posts to the watchdog carry their type alone: the connection is in the root-only record.
std::string WatchdogBody(const std::string& type) { return nlohmann::json{{"type", type}}.dump(); }

// The connection as the service recorded it for a clean-up; null when none is recorded.
nlohmann::json RecordedConnection() {
  const auto text = testsupport::ReadFile(kConfigDir / "host-state.json");
  if (text.empty()) return nullptr;
  return nlohmann::json::parse(text).value("connection", nlohmann::json());
}

// Passes when each part occurs in text after the one before it.
testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const auto& part : parts) {
    const auto found = text.find(part, at);
    if (found == std::string::npos) return testing::AssertionFailure() << "\"" << part << "\" missing after offset " << at;
    at = found + part.size();
  }
  return testing::AssertionSuccess();
}

// The frames of orvoctl's output other than statistics pushes.
std::string Replies(const std::string& out) {
  std::string replies;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = std::min(out.find('\n', at), out.size());
    const std::string line = out.substr(at, end - at);
    if (!line.starts_with(R"({"name":"stats",)")) replies += line + "\n";
    at = end + 1;
  }
  return replies;
}

unsigned Mode(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

bool InterfaceExists(const std::string& name) { return exec::Run({"ip", "link", "show", name}).has_value(); }

// The names of the needles that occur in the process's private writable memory (heap, stacks, data; freed
// blocks included). Mappings over 1 GiB are the sanitizer's reserved shadow and are skipped.
std::vector<std::string> FoundInMemory(pid_t pid, const std::map<std::string, std::string>& needles) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  std::set<std::string> found;
  if (mem < 0) return {"(cannot open the process's memory)"};
  std::string buffer;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    if (perms.size() < 4 || perms[0] != 'r' || perms[1] != 'w' || perms[3] != 'p') continue;
    const auto dash = range.find('-');
    const std::uint64_t begin = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (end - begin > (1ull << 30)) continue;
    buffer.resize(end - begin);
    const ssize_t got = ::pread(mem, buffer.data(), buffer.size(), static_cast<off_t>(begin));
    if (got <= 0) continue;
    const std::string_view region(buffer.data(), static_cast<std::size_t>(got));
    for (const auto& [name, needle] : needles) {
      if (region.find(needle) != std::string_view::npos) found.insert(name);
    }
  }
  ::close(mem);
  return {found.begin(), found.end()};
}

class ConnectSequence : public SystemFixture {
 protected:
  ConnectSequence() { watchdog_.Script("POST", "/input", testsupport::Reply(200, "")); }

  // The bodies posted to the watchdog, once there are `count` of them or 5 seconds have passed.
  std::vector<std::string> WatchdogBodies(std::size_t count) const {
    std::vector<std::string> bodies;
    for (int i = 0; i < 100; ++i) {
      bodies.clear();
      for (const auto& r : watchdog_.Requests()) {
        if (r.method == "POST" && r.target == "/input") bodies.push_back(r.body);
      }
      if (bodies.size() >= count) break;
      std::this_thread::sleep_for(50ms);
    }
    return bodies;
  }

  static std::size_t Kickstarts() {
    std::size_t n = 0;
    for (const auto& run : MachostLab::Runs("launchctl")) n += run.argv.size() > 1 && run.argv[1] == "kickstart";
    return n;
  }

  // After a connect that got no tunnel: the device exists but carries no configuration, so the
  // endpoint was built from an empty add-peer reply.
  void ExpectDeviceWithoutTunnel() const {
    const std::string log = ServiceLog();
    EXPECT_THAT(log, HasSubstr("Failed to start WireGuard"));
    EXPECT_THAT(log, Not(HasSubstr("WireGuard tunnel started successfully!")));
    EXPECT_THAT(ServiceOutput(), HasSubstr("endpoint=:51820"));
    EXPECT_TRUE(InterfaceExists("utun0"));
  }

  // A disconnect that ran its whole teardown: the device went, the host's routes are as before the
  // connect, the watchdog was told to stop, and this line tells how the peer removal (tried once the
  // host is given back) ended.
  void ExpectFullTeardown(const exec::Outcome& disconnect, const std::string& removalLine) const {
    ASSERT_FALSE(disconnect.failure.has_value()) << disconnect.err;
    EXPECT_EQ(Replies(disconnect.out), "Wireguard disconnected\n");
    const std::string log = ServiceLog();
    EXPECT_TRUE(InOrder(log, {"WireGuard tunnel removed successfully!", removalLine})) << log;
    EXPECT_THAT(log, Not(HasSubstr("Error disconnecting Wireguard")));
    EXPECT_FALSE(InterfaceExists("utun0"));
    EXPECT_EQ(MachostLab::KernelRoutes(), originalRoutes_) << log;
    const auto bodies = WatchdogBodies(2);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(bodies[1]).at("type"), "stop");
  }

  // Server, service and a connect that brought the tunnel up.
  void StartConnected() {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartService());
    const auto connect = Orvoctl(ConnectSteps());
    ASSERT_FALSE(connect.failure.has_value()) << connect.err << ServiceLog();
    ASSERT_THAT(ServiceLog(), HasSubstr("WireGuard tunnel started successfully!"));
  }

  HttpTestServer watchdog_{8765};
  // What a started watchdog would have written.
  const std::string watchdogSecret_ = utils::WriteFreshWatchdogSecret().value_or("");
};

TEST_F(ConnectSequence, DisconnectWithoutAConnectionOnlyReportsTheMissingDevice) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_NO_FATAL_FAILURE(StartService());
  // Everything a teardown needs is there except the device: a selected server and a public key.
  fs::create_directories(kConfigDir);
  testsupport::WriteFile(kConfigDir / "public.key", base::Base64Encode(crypto::GenerateX25519KeyPair().publicKey));
  const auto selected =
      Orvoctl({Step("token", kToken), Step("set-servers", "[" + LabServer() + "]"), Step("ping-servers")});
  ASSERT_FALSE(selected.failure.has_value()) << selected.err;

  const auto disconnect = Orvoctl({Step("disconnect-wireguard")});
  ASSERT_FALSE(disconnect.failure.has_value()) << disconnect.err;
  EXPECT_EQ(Replies(disconnect.out), "Wireguard disconnected\n");
  const std::string log = ServiceLog();
  EXPECT_THAT(log, HasSubstr("Error disconnecting Wireguard: WireGuard device is not initialized"));
  EXPECT_THAT(log, Not(HasSubstr("WireGuard tunnel removed successfully!")));
  EXPECT_TRUE(Records("/peer/remove-peer").empty());
  EXPECT_TRUE(watchdog_.Requests().empty());
  EXPECT_EQ(MachostLab::KernelRoutes(), originalRoutes_);
}

TEST_F(ConnectSequence, ConnectWritesTheKeyFilesAndUpdatesTheWatchdogAndDisconnectSendsStop) {
  // A key file left readable by all, and longer than a key: it is narrowed and replaced.
  fs::create_directories(kConfigDir);
  testsupport::WriteFile(kConfigDir / "preshared.key", std::string(100, 'x'));
  fs::permissions(kConfigDir / "preshared.key", fs::perms(0644));
  ASSERT_NO_FATAL_FAILURE(StartConnected());

  const auto agreed = Records("/kem/ciphertext");
  const auto added = Records("/peer/add-peer");
  ASSERT_EQ(agreed.size(), 1u);
  ASSERT_EQ(added.size(), 1u);
  const std::string uid = agreed[0].at("uid");
  const std::string publicKey = nlohmann::json::parse(added[0].at("body").get<std::string>()).at("clientPublicKey");

  // The key files: root only, the pair belongs together, the preshared key is the server's.
  for (const char* name : {"private.key", "public.key", "preshared.key"}) {
    EXPECT_EQ(Mode(kConfigDir / name), 0600u) << name;
  }
  const std::string privateText = testsupport::ReadFile(kConfigDir / "private.key");
  EXPECT_EQ(privateText.size(), 44u);
  const auto privateKey = base::Base64Decode(privateText);
  ASSERT_TRUE(privateKey.has_value());
  ASSERT_EQ(privateKey->size(), 32u);
  crypto::Key32 key{};
  std::copy(privateKey->begin(), privateKey->end(), key.begin());
  EXPECT_EQ(key[0] & 7, 0);
  EXPECT_EQ(key[31] & 0xC0, 0x40);
  EXPECT_EQ(base::Base64Encode(crypto::X25519PublicKey(key)), publicKey);
  EXPECT_EQ(testsupport::ReadFile(kConfigDir / "public.key"), publicKey);
  EXPECT_EQ(testsupport::ReadFile(kConfigDir / "preshared.key"), agreed[0].at("presharedKeyHex"));
  EXPECT_EQ(fs::file_size(kConfigDir / "preshared.key"), 64u);
  const std::string written = EverythingTheServiceWrote();
  for (const std::string& secret : {privateText, base::HexEncode(key), agreed[0].at("presharedKeyHex").get<std::string>(),
                                   agreed[0].at("presharedKeyBase64").get<std::string>()}) {
    EXPECT_EQ(written.find(secret), std::string::npos);
  }

  auto bodies = WatchdogBodies(1);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], WatchdogBody("update"));
  EXPECT_EQ(watchdog_.Requests()[0].Header("X-Watchdog-Secret"), watchdogSecret_);
  // Everything a clean-up needs was recorded before the watchdog was told.
  const auto connection = RecordedConnection();
  ASSERT_TRUE(connection.is_object()) << testsupport::ReadFile(kConfigDir / "host-state.json");
  EXPECT_EQ(connection, (nlohmann::json{{"state", "connected"}, {"pid", connection.at("pid")}, {"uid", uid},
                                        {"jwtToken", kToken}, {"peerService", kPeerService}, {"publicKey", publicKey},
                                        {"podName", "server-sim-0"}, {"serverAddress", MachostLab::kServer},
                                        {"tunnel", "utun0"}, {"gateway", "192.168.1.1"}, {"gatewayInterface", "en0"}, {"tunnelHalves", "utun0"},
                                        {"bootId", base::BootIdentity().value()},
                                        {"processStart", base::ProcessStart(ServicePid()).value().value()}}));
  EXPECT_EQ(Mode(kConfigDir / "host-state.json"), 0600u);

  const auto disconnect = Orvoctl({Step("disconnect-wireguard")});
  ASSERT_FALSE(disconnect.failure.has_value()) << disconnect.err;
  bodies = WatchdogBodies(2);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1], WatchdogBody("stop"));
  EXPECT_TRUE(RecordedConnection().is_null()) << "disconnected before the stop";

  // The removal names the key and the pod that add-peer gave.
  const auto removed = Records("/peer/remove-peer");
  ASSERT_EQ(removed.size(), 1u);
  const auto removal = nlohmann::json::parse(removed[0].at("body").get<std::string>());
  EXPECT_EQ(removal.at("clientPublicKey"), publicKey);
  EXPECT_EQ(removal.at("podName"), "server-sim-0");
  EXPECT_EQ(removed[0].at("status"), 200);
}

// Once the tunnel is gone, the service holds its preshared key nowhere: not the agreed bytes, not
// the device's copy, not a configuration or UAPI text, not a freed block.
TEST_F(ConnectSequence, AfterADisconnectThePresharedKeyIsNowhereInTheServicesMemory) {
  ASSERT_NO_FATAL_FAILURE(StartConnected());
  const auto agreed = Records("/kem/ciphertext");
  ASSERT_EQ(agreed.size(), 1u);
  const std::string hex = agreed[0].at("presharedKeyHex");
  const auto raw = testsupport::FromHex(hex);
  ASSERT_EQ(raw.size(), 32u);
  const std::map<std::string, std::string> forms{{"bytes", std::string(raw.begin(), raw.end())},
                                                 {"hex", hex},
                                                 {"base64", agreed[0].at("presharedKeyBase64")}};
  // The scan sees the key while the tunnel is up, so an empty answer later means it is gone.
  EXPECT_FALSE(FoundInMemory(ServicePid(), forms).empty());

  const auto disconnect = Orvoctl({Step("disconnect-wireguard")});
  ASSERT_FALSE(disconnect.failure.has_value()) << disconnect.err;
  ASSERT_THAT(ServiceLog(), HasSubstr("WireGuard tunnel removed successfully!"));
  EXPECT_THAT(FoundInMemory(ServicePid(), forms), testing::IsEmpty());
}

TEST_F(ConnectSequence, DisconnectRightAfterConnectLeavesDNSAndIPv6AsTheyWere) {
  const auto originalServices = MachostLab::State().at("services");
  // This time the connect's DNS and IPv6 changes are slow to land.
  MachostLab::Machost({"delay", "--times", "1", "2", "networksetup", "-setdnsservers"});
  MachostLab::Machost({"delay", "--times", "1", "2", "networksetup", "-setv6off"});
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_NO_FATAL_FAILURE(StartService());
  auto steps = ConnectSteps();
  steps.push_back(Step("disconnect-wireguard"));
  const auto run = Orvoctl(steps);
  ASSERT_FALSE(run.failure.has_value()) << run.err << ServiceLog();

  // Both changes have landed, and the restore came after them.
  for (int i = 0; i < 100 && (ServiceLog().find("DNS successfully set globally: en0") == std::string::npos ||
                              ServiceOutput().find("IPv6 disabled on en0") == std::string::npos);
       ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(InOrder(ServiceLog(), {"DNS successfully set globally: en0", "DNS successfully reset for interface: en0"}))
      << ServiceLog();
  EXPECT_TRUE(InOrder(ServiceOutput(), {"IPv6 disabled on en0", "IPv6 given back on en0"})) << ServiceOutput();
  EXPECT_EQ(MachostLab::State().at("services"), originalServices);
}

// The watchdog's clean-up after a crash trusts the record: when the connect tells it of the tunnel,
// the services' own settings must be in it already, however slowly they are read.
TEST_F(ConnectSequence, TheWatchdogHearsOfTheTunnelOnlyOnceTheServicesOwnSettingsAreRecorded) {
  MachostLab::Machost({"service", "rename", "Wi-Fi", "Office Wi-Fi"});
  MachostLab::Run({"networksetup", "-setdnsservers", "Office Wi-Fi", "9.9.9.9"});
  MachostLab::Run({"networksetup", "-setv6LinkLocal", "Office Wi-Fi"});
  MachostLab::Machost({"delay", "--times", "1", "2", "networksetup", "-getdnsservers"});
  MachostLab::Machost({"delay", "--times", "1", "2", "networksetup", "-getinfo"});
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_NO_FATAL_FAILURE(StartService());
  const auto connect = Orvoctl(ConnectSteps());
  ASSERT_FALSE(connect.failure.has_value()) << connect.err << ServiceLog();
  ASSERT_EQ(WatchdogBodies(1).size(), 1u);

  const auto record = nlohmann::json::parse(testsupport::ReadFile(kConfigDir / "host-state.json"));
  nlohmann::json office;
  for (const auto& service : record.at("services")) {
    if (service.at("name") == "Office Wi-Fi") office = service;
  }
  ASSERT_TRUE(office.is_object()) << record.dump();
  EXPECT_EQ(office.at("dnsHad"), nlohmann::json::array({"9.9.9.9"}));
  EXPECT_EQ(office.at("ipv6Had").at("mode"), "linklocal");
}

// A clean-up under way (the watchdog's, after a crash) holds the record lock: a connect waits for its
// end before it records anything or restarts the watchdog, whose restart would cut it short.
TEST_F(ConnectSequence, AConnectWaitsForACleanUpThatHoldsTheRecord) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_NO_FATAL_FAILURE(StartService());
  std::future<exec::Outcome> connect;
  {
    auto cleanUp = utils::RecordLock::Take();
    ASSERT_TRUE(cleanUp) << cleanUp.error().Message();
    connect = std::async(std::launch::async, [this] { return Orvoctl(ConnectSteps()); });
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(Kickstarts(), 0u) << "the watchdog was restarted during the clean-up";
    EXPECT_EQ(MachostLab::KernelRoutes(), originalRoutes_);
  }
  const auto connected = connect.get();
  ASSERT_FALSE(connected.failure.has_value()) << connected.err << ServiceLog();
  EXPECT_EQ(Kickstarts(), 1u);
  EXPECT_EQ(RecordedConnection().value("state", ""), "connected");
}

TEST_F(ConnectSequence, UnreachableKeyServiceLeavesADeviceThatDisconnectTearsDown) {
  ASSERT_NO_FATAL_FAILURE(StartServer({"--key-port", "4001"}));
  ASSERT_NO_FATAL_FAILURE(StartService());

  const auto connect = Orvoctl(ConnectSteps());
  ASSERT_FALSE(connect.failure.has_value()) << connect.err << ServiceLog();
  EXPECT_THAT(connect.out, HasSubstr("Wireguard connected"));
  EXPECT_TRUE(InOrder(ServiceLog(), {"please check your internet connection", "something is wrong with key generation",
                                     "Failed to start WireGuard"}))
      << ServiceLog();
  ExpectDeviceWithoutTunnel();

  // The sequence went on without a key: the files were still written, add-peer still asked.
  EXPECT_EQ(Mode(kConfigDir / "preshared.key"), 0600u);
  EXPECT_EQ(testsupport::ReadFile(kConfigDir / "preshared.key"), "");
  EXPECT_EQ(testsupport::ReadFile(kConfigDir / "public.key").size(), 44u);
  const auto added = Records("/peer/add-peer");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(added[0].at("body").get<std::string>()).at("uid"), "");
  const auto bodies = WatchdogBodies(1);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], WatchdogBody("update"));
  EXPECT_EQ(RecordedConnection().value("state", ""), "connecting") << "no tunnel was started";

  ExpectFullTeardown(Orvoctl({Step("disconnect-wireguard")}), "Peer removed successfully: peer not found");
}

TEST_F(ConnectSequence, FailedAddPeerLeavesADeviceThatDisconnectTearsDown) {
  // Nothing listens where the client looks for the peer service.
  ASSERT_NO_FATAL_FAILURE(StartServer({"--peer-port", "8081"}));
  ASSERT_NO_FATAL_FAILURE(StartService());

  const auto connect = Orvoctl(ConnectSteps());
  ASSERT_FALSE(connect.failure.has_value()) << connect.err << ServiceLog();
  EXPECT_TRUE(InOrder(ServiceLog(), {"Error adding peer: failed to connect to server: ", "Error adding peer",
                                     "Failed to start WireGuard"}))
      << ServiceLog();
  ExpectDeviceWithoutTunnel();
  const auto agreed = Records("/kem/ciphertext");
  ASSERT_EQ(agreed.size(), 1u);
  EXPECT_EQ(testsupport::ReadFile(kConfigDir / "preshared.key"), agreed[0].at("presharedKeyHex"));

  // A refused removal does not hold the teardown.
  const auto began = std::chrono::steady_clock::now();
  const auto disconnect = Orvoctl({Step("disconnect-wireguard")});
  EXPECT_LT(std::chrono::steady_clock::now() - began, 4s);
  ExpectFullTeardown(disconnect, "Timeout waiting for peer removal response, continuing...");
}

// A key file that is gone, or that cannot be read (a directory in its place), stops the disconnect
// before anything is torn down; no partial key goes to the peer service.
TEST_F(ConnectSequence, DisconnectWithoutAReadablePublicKeyFileLeavesTheTunnelUp) {
  ASSERT_NO_FATAL_FAILURE(StartConnected());
  const auto connectedRoutes = MachostLab::KernelRoutes();
  const fs::path keyFile = kConfigDir / "public.key";
  ASSERT_TRUE(fs::remove(keyFile));

  const auto disconnect = Orvoctl({Step("disconnect-wireguard")});
  ASSERT_FALSE(disconnect.failure.has_value()) << disconnect.err;
  EXPECT_EQ(Replies(disconnect.out), "Wireguard disconnected\n");
  EXPECT_THAT(ServiceLog(), HasSubstr("Error disconnecting Wireguard: failed to read public key: open " +
                                      keyFile.string() + ": no such file or directory"));

  ASSERT_TRUE(fs::create_directory(keyFile));
  const auto again = Orvoctl({Step("disconnect-wireguard")});
  ASSERT_FALSE(again.failure.has_value()) << again.err;
  EXPECT_EQ(Replies(again.out), "Wireguard disconnected\n");
  EXPECT_THAT(ServiceLog(), HasSubstr("Error disconnecting Wireguard: failed to read public key: read " +
                                      keyFile.string() + ": is a directory"));
  EXPECT_THAT(ServiceLog(), Not(HasSubstr("WireGuard tunnel removed successfully!")));
  EXPECT_EQ(MachostLab::KernelRoutes(), connectedRoutes);
  EXPECT_TRUE(ServerAnswersThroughTheTunnel());
  EXPECT_TRUE(Records("/peer/remove-peer").empty());
  EXPECT_EQ(WatchdogBodies(1).size(), 1u);  // the update, no stop
}

// The host is given back first; the removal is then waited for five seconds, and one the server has
// not settled stays pending in the record, for the watchdog and the next connect.
TEST_F(ConnectSequence, DisconnectWaitsFiveSecondsForAPeerServiceThatNeverAnswersAndKeepsTheRemoval) {
  ASSERT_NO_FATAL_FAILURE(StartConnected());

  // The server goes; in its place a peer service that takes every request and never answers.
  ASSERT_NO_FATAL_FAILURE(StopServer());
  std::unique_ptr<HttpTestServer> silent;
  InRouterNamespace([&] { silent = std::make_unique<HttpTestServer>(8080, MachostLab::kServer); });
  ASSERT_TRUE(silent);
  silent->Script("POST", "/peer/remove-peer", {.status = 200, .delay = 60s});

  const auto publicKey = testsupport::ReadFile(kConfigDir / "public.key");
  const auto began = std::chrono::steady_clock::now();
  auto disconnect = std::async(std::launch::async, [this] { return Orvoctl({Step("disconnect-wireguard")}); });
  while (MachostLab::KernelRoutes().contains({"default", "", "utun0"}) && std::chrono::steady_clock::now() - began < 15s) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << "the host does not wait for the server";
  const auto disconnected = disconnect.get();
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_GE(waited, 5s);
  // The removal request itself may take 10 s; the teardown does not wait for it.
  EXPECT_LT(waited, 9s);
  ExpectFullTeardown(disconnected, "Timeout reached while waiting for peer removal response, continuing...");
  EXPECT_TRUE(silent->WaitForRequest("/peer/remove-peer", 0ms).has_value());
  const auto record = nlohmann::json::parse(testsupport::ReadFile(kConfigDir / "host-state.json"));
  EXPECT_FALSE(record.contains("connection"));
  ASSERT_EQ(record.at("pendingRemovals").size(), 1u) << record.dump();
  EXPECT_EQ(record.at("pendingRemovals")[0].at("publicKey"), publicKey);
}

// A connect whose record cannot be written (the configuration directory read-only, or its disk full),
// or that finds no watchdog launchd can start, stops before its first host change, and says why:
// nothing is changed that nobody could give back after a crash, and no peer is added.
TEST_F(ConnectSequence, AConnectWithoutItsRecordOrAWatchdogChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_NO_FATAL_FAILURE(StartService());
  const auto services = MachostLab::State().at("services");
  fs::create_directories(kConfigDir);
  std::size_t refusals = 0;
  const fs::path watchdogPlist = "/Library/LaunchDaemons/com.velmora.orvomonitor.plist";
  for (const std::string how : {"read-only", "full", "no watchdog"}) {
    std::string refusal = "Connect refused: the connection could not be recorded";
    if (how == "no watchdog") {
      MachostLab::Run({"launchctl", "bootout", "system/com.velmora.orvomonitor"});
      ASSERT_TRUE(fs::remove(watchdogPlist));
      refusal = "the watchdog could not be started: exit status 113";
      refusals = 0;
    } else if (how == "read-only") {
      ASSERT_EQ(::mount(kConfigDir.c_str(), kConfigDir.c_str(), nullptr, MS_BIND, nullptr), 0);
      ASSERT_EQ(::mount(nullptr, kConfigDir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    } else {
      ASSERT_EQ(::mount("tmpfs", kConfigDir.c_str(), "tmpfs", 0, "size=64k,mode=0755"), 0);
      std::ofstream filler(kConfigDir / "filler", std::ios::binary);
      const std::string block(4096, 'x');
      while (filler.write(block.data(), block.size())) {
      }
    }
    const auto connect = Orvoctl(ConnectSteps());
    if (how != "no watchdog") ::umount2(kConfigDir.c_str(), MNT_DETACH);
    ASSERT_FALSE(connect.failure.has_value()) << connect.err;
    EXPECT_EQ(testsupport::Occurrences(ServiceLog(), refusal), ++refusals) << how << ServiceLog();
    EXPECT_EQ(MachostLab::KernelRoutes(), originalRoutes_) << how << ServiceLog();
    EXPECT_EQ(MachostLab::State().at("services"), services) << how;
    EXPECT_FALSE(InterfaceExists("utun0")) << how;
    EXPECT_TRUE(Records("/peer/add-peer").empty()) << how;
    EXPECT_TRUE(Records("/kem/ciphertext").empty()) << how << ": not even a key agreement";
  }
}

// The endpoint is the add-peer reply's external IP and node port, or port 51820 without one.
struct NodePortCase {
  const char* name;
  nlohmann::json reply;
  const char* endpoint;
};

void PrintTo(const NodePortCase& c, std::ostream* os) { *os << c.name; }

class AddPeerReply : public ConnectSequence, public testing::WithParamInterface<NodePortCase> {};

TEST_P(AddPeerReply, GivesTheEndpoint) {
  // The key service of the server; a peer service of this test's own answers add-peer.
  ASSERT_NO_FATAL_FAILURE(StartServer({"--peer-port", "8081"}));
  std::unique_ptr<HttpTestServer> peerService;
  InRouterNamespace([&] { peerService = std::make_unique<HttpTestServer>(8080, MachostLab::kServer); });
  ASSERT_TRUE(peerService);
  nlohmann::json reply = GetParam().reply;
  reply["assignedIP"] = "10.8.0.2";
  reply["externalIP"] = MachostLab::kServer;
  reply["podName"] = "node-1";
  reply["serverPublicKey"] = base::Base64Encode(crypto::GenerateX25519KeyPair().publicKey);
  peerService->Script("POST", "/peer/add-peer", testsupport::Reply(200, reply.dump()));
  ASSERT_NO_FATAL_FAILURE(StartService());

  const auto connect = Orvoctl(ConnectSteps());
  ASSERT_FALSE(connect.failure.has_value()) << connect.err << ServiceLog();
  EXPECT_THAT(ServiceLog(), HasSubstr("WireGuard tunnel started successfully!"));
  EXPECT_THAT(ServiceOutput(), HasSubstr(std::string("\nendpoint=") + GetParam().endpoint + "\n"));
}

INSTANTIATE_TEST_SUITE_P(NodePort, AddPeerReply,
                         testing::Values(NodePortCase{"Missing", nlohmann::json::object(), "203.0.113.10:51820"},
                                         NodePortCase{"Given", {{"nodePort", "51999"}}, "203.0.113.10:51999"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(ConnectSequence, SetSelectedServerDisconnectsSelectsAndConnects) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_NO_FATAL_FAILURE(StartService());

  // From idle: the disconnect finds no device, then the given server is selected and connected;
  // no server list was sent, so the address can only come from the command.
  auto selected = Orvoctl({Step("token", kToken), Step("set-selected-server", LabServer(), 60)});
  ASSERT_FALSE(selected.failure.has_value()) << selected.err << ServiceLog();
  EXPECT_EQ(Replies(selected.out), "JWT Token set\nSelected server set\n");
  EXPECT_TRUE(InOrder(ServiceLog(), {"Error disconnecting Wireguard: WireGuard device is not initialized",
                                     "WireGuard tunnel started successfully!"}))
      << ServiceLog();
  ASSERT_EQ(WatchdogBodies(1).size(), 1u);

  // Connected: the same command tears the tunnel down (peer removed, watchdog stopped) and
  // brings a new one up with a fresh key.
  selected = Orvoctl({Step("set-selected-server", LabServer(), 60)});
  ASSERT_FALSE(selected.failure.has_value()) << selected.err << ServiceLog();
  EXPECT_EQ(Replies(selected.out), "Selected server set\n");
  std::vector<std::string> requests;
  for (const auto& r : ServerRecords()) {
    if (r.at("path") == "/peer/add-peer" || r.at("path") == "/peer/remove-peer") {
      requests.push_back(r.at("path").get<std::string>() + " " +
                         nlohmann::json::parse(r.at("body").get<std::string>()).at("clientPublicKey").get<std::string>());
    }
  }
  ASSERT_EQ(requests.size(), 3u);
  const std::string first = requests[0].substr(requests[0].find(' ') + 1);
  EXPECT_EQ(requests[0], "/peer/add-peer " + first);
  EXPECT_EQ(requests[1], "/peer/remove-peer " + first);
  EXPECT_TRUE(requests[2].starts_with("/peer/add-peer ")) << requests[2];
  EXPECT_NE(requests[2], requests[0]);

  const auto bodies = WatchdogBodies(3);
  ASSERT_EQ(bodies.size(), 3u);
  std::vector<std::string> types;
  for (const auto& b : bodies) types.push_back(nlohmann::json::parse(b).at("type"));
  EXPECT_EQ(types, (std::vector<std::string>{"update", "stop", "update"}));
  EXPECT_TRUE(ServerAnswersThroughTheTunnel()) << ServiceLog();
}

// A set-selected-server whose disconnect stops early (the public key file is gone) leaves the
// device to the connect, which tears the old tunnel down before it makes the new one, its peer
// removed as the record names it.
TEST_F(ConnectSequence, SetSelectedServerWhoseDisconnectStopsEarlyStillReplacesTheTunnel) {
  ASSERT_NO_FATAL_FAILURE(StartConnected());
  ASSERT_TRUE(fs::remove(kConfigDir / "public.key"));

  const auto selected = Orvoctl({Step("set-selected-server", LabServer(), 60)});
  ASSERT_FALSE(selected.failure.has_value()) << selected.err << ServiceLog();
  EXPECT_EQ(Replies(selected.out), "Selected server set\n");
  EXPECT_TRUE(InOrder(ServiceLog(), {"Error disconnecting Wireguard: failed to read public key: ",
                                     "A tunnel is still up: tearing it down before connecting",
                                     "The old tunnel's public key file is not readable: failed to read public key: ",
                                     "WireGuard tunnel removed successfully!", "Peer removed successfully: peer removed",
                                     "WireGuard tunnel started successfully!"}))
      << ServiceLog();
  EXPECT_EQ(Records("/peer/remove-peer").size(), 1u);
  EXPECT_EQ(Records("/peer/add-peer").size(), 2u);
  const auto routes = MachostLab::KernelRoutes();
  EXPECT_TRUE(routes.contains({"default", "", "utun0"})) << ServiceLog();
  EXPECT_TRUE(routes.contains({std::string(MachostLab::kServer), "192.168.1.1", "en0"})) << ServiceLog();
  EXPECT_TRUE(ServerAnswersThroughTheTunnel()) << ServiceLog();
  const auto bodies = WatchdogBodies(3);
  ASSERT_EQ(bodies.size(), 3u);
  std::vector<std::string> types;
  for (const auto& b : bodies) types.push_back(nlohmann::json::parse(b).at("type"));
  EXPECT_EQ(types, (std::vector<std::string>{"update", "stop", "update"}));

  const auto disconnect = Orvoctl({Step("disconnect-wireguard")});
  ASSERT_FALSE(disconnect.failure.has_value()) << disconnect.err;
  EXPECT_TRUE(InOrder(ServiceLog(), {"WireGuard tunnel started successfully!", "WireGuard tunnel removed successfully!",
                                     "Peer removed successfully: "}))
      << ServiceLog();
  EXPECT_FALSE(InterfaceExists("utun0"));
  EXPECT_EQ(MachostLab::KernelRoutes(), originalRoutes_) << ServiceLog();
}

}  // namespace
}  // namespace systemtest
