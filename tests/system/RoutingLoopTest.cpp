// The routing sequence names the server as the tunnel's point-to-point destination before the
// re-route moves it to the physical gateway, so for a moment the server's address is routed into
// the tunnel. A device that re-encrypted its own datagrams would loop them there: its counters would
// run far ahead of what leaves on en0, and the first handshake would wait for a retry.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <thread>

#include "support/MachostLab.h"
#include "system/SystemFixture.h"

namespace systemtest {
namespace {

using namespace std::chrono_literals;
using testsupport::MachostLab;

// Seconds since the epoch of a stand-in log time such as "2026-12-16T12:48:21.935+00:00".
double EpochSeconds(const std::string& iso) {
  std::tm tm{};
  int millis = 0;
  if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec, &millis) != 7) {
    return 0;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<double>(timegm(&tm)) + millis / 1000.0;
}

// A value of the device's UAPI "get" text, read through its socket with the standard tool.
std::string DeviceValue(const std::string& key) {
  const std::string dump = MachostLab::Run({"wg", "show", "utun0", "dump"});
  // Second line: peer public-key, psk, endpoint, allowed-ips, latest-handshake, rx, tx, keepalive.
  const auto peerLine = dump.substr(dump.find('\n') + 1);
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = peerLine.find_first_of("\t\n", start)) != std::string::npos; start = tab + 1) {
    fields.push_back(peerLine.substr(start, tab - start));
  }
  if (fields.size() < 8) return "";
  if (key == "latest-handshake") return fields[4];
  if (key == "tx") return fields[6];
  return "";
}

class RoutingLoop : public SystemFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartService());
  }
};

TEST_F(RoutingLoop, TheDeviceSendsOnlyWhatLeavesOnEn0AndHandshakesAtOnce) {
  const auto connect = Orvoctl(ConnectSteps());
  ASSERT_FALSE(connect.failure.has_value()) << connect.out << connect.err << ServiceLog();
  ASSERT_TRUE(ServerAnswersThroughTheTunnel()) << ServiceLog();

  // Over an interval of traffic after the connect: what the device counts as sent against the
  // WireGuard datagrams that leave on en0.
  const auto capture = dir_.Path() / "en0.txt";
  auto tcpdump = exec::Start({"tcpdump", "-i", "en0", "-nn", "-l", "-q", "udp and src port 51821"},
                             {.stdoutPath = capture.string(), .stderrPath = (dir_.Path() / "tcpdump.err").string()});
  ASSERT_TRUE(tcpdump.has_value());
  for (int i = 0; i < 200 && testsupport::ReadFile(dir_.Path() / "tcpdump.err").find("listening") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  const long long txBefore = std::stoll(DeviceValue("tx"));
  ASSERT_FALSE(exec::RunReal({"ping", "-c", "10", "-i", "0.2", "-W", "1", kServerTunnelAddress}, 30s).failure);
  std::this_thread::sleep_for(500ms);
  const long long deviceTx = std::stoll(DeviceValue("tx")) - txBefore;
  std::this_thread::sleep_for(500ms);
  (void)tcpdump->Kill(SIGINT);
  (void)tcpdump->Wait();
  long long onEn0 = 0;
  const std::string lines = testsupport::ReadFile(capture);
  const std::regex length(R"(UDP, length (\d+))");
  for (auto it = std::sregex_iterator(lines.begin(), lines.end(), length); it != std::sregex_iterator(); ++it) {
    onEn0 += std::stoll((*it)[1]);
  }
  ASSERT_GT(onEn0, 0) << lines;
  EXPECT_LE(deviceTx, onEn0 * 11 / 10) << "the device counted datagrams that never left on en0";
  EXPECT_GE(deviceTx, onEn0 * 9 / 10);
  RecordProperty("device_tx", std::to_string(deviceTx));
  RecordProperty("en0_wireguard_bytes", std::to_string(onEn0));

  // The first handshake completes within a second of the device start, which the first host step
  // (addressing the tunnel interface) follows at once.
  const auto ifconfigRuns = MachostLab::Runs("ifconfig");
  ASSERT_FALSE(ifconfigRuns.empty());
  const double deviceStart = EpochSeconds(ifconfigRuns.front().record.at("time").get<std::string>());
  const double handshake = std::stod(DeviceValue("latest-handshake"));
  ASSERT_GT(deviceStart, 0);
  EXPECT_LT(handshake - deviceStart, 1.0) << "handshake at " << handshake << ", device at " << deviceStart;
}

}  // namespace
}  // namespace systemtest
