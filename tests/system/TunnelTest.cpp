// The whole connection as the desktop UI drives it: orvo-service run from a directory of its own,
// the Mac's networks from the host stand-in, and the server (key service, peer service and a
// wireguard-go peer) in the lab's router namespace at 203.0.113.10.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "config/Config.h"
#include "platform/exec/Exec.h"
#include "support/MachostLab.h"
#include "support/TempDir.h"
#include "support/WsClient.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::MachostLab;

namespace {

const std::string kServerTunnelAddress = "10.8.0.1";

class ConnectedTunnel : public testing::Test {
 protected:
  void SetUp() override {
    originalRoutes_ = MachostLab::KernelRoutes();
    StartServer();
    StartService();
  }

  void TearDown() override {
    for (auto* p : {&service_, &server_}) {
      if (p->Pid() > 0) {
        (void)p->Kill(SIGTERM);
        (void)p->Wait();
      }
    }
  }

  void StartServer() {
    const auto out = dir_.Path() / "server.out";
    auto started = exec::Start({ORVO_SOURCE_DIR "/tools/server-sim/server-ns.sh", "machost-lan", "--kem-salt",
                                std::string(config::KEMSalt), "--kem-info", std::string(config::KEMInfo), "--record",
                                (dir_.Path() / "record.jsonl").string(), "--external-ip", MachostLab::kServer},
                               {.stdoutPath = out.string(), .stderrPath = (dir_.Path() / "server.err").string()});
    ASSERT_TRUE(started.has_value());
    server_ = *started;
    for (int i = 0; i < 300 && testsupport::ReadFile(out).find("listening") == std::string::npos; ++i) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(testsupport::ReadFile(out).find("listening"), std::string::npos)
        << testsupport::ReadFile(dir_.Path() / "server.err");
  }

  void StartService() {
    const auto bin = dir_.Path() / "bin";
    fs::create_directories(bin);
    fs::copy_file(ORVO_BUILD_DIR "/src/main/orvo-service", bin / "orvo-service");
    ASSERT_EQ(chdir(dir_.Path().c_str()), 0);
    auto started = exec::Start({(bin / "orvo-service").string(), "run"},
                               {.stdoutPath = (dir_.Path() / "service.out").string(),
                                .stderrPath = (dir_.Path() / "service.err").string()});
    ASSERT_TRUE(started.has_value());
    service_ = *started;
    ASSERT_TRUE(testsupport::WaitForListener(9098));
  }

  // Runs orvoctl with a script of JSON lines; returns the frames it printed.
  exec::Outcome Orvoctl(const std::vector<std::string>& steps) {
    const auto script = dir_.Path() / "script.jsonl";
    std::ofstream(script) << [&] {
      std::string text;
      for (const auto& s : steps) text += s + "\n";
      return text;
    }();
    return exec::RunCapture({ORVO_BUILD_DIR "/src/tools/orvoctl/orvoctl", "--script", script.string()});
  }

  std::string ServiceLog() const { return testsupport::ReadFile(dir_.Path() / "logs" / "velmora-service.log"); }

  testsupport::TempDir dir_;
  MachostLab lab_;
  std::set<testsupport::KernelRoute> originalRoutes_;
  exec::Process server_, service_;
};

TEST_F(ConnectedTunnel, CommandsBringUpATunnelAndDisconnectRestoresTheRoutes) {
  const auto connect = Orvoctl({
      R"({"Name":"token","Value":"test-token"})",
      R"({"Name":"set-servers","Value":"[{\"serverUrl\":\"203.0.113.10\",\"wgServerPort\":\"8080\",\"keyServerPort\":\"4000\",\"city\":\"Lab\",\"country\":\"Here\"}]"})",
      R"({"Name":"ping-servers","within":30})",
      R"({"Name":"connect-wireguard","within":60})",
  });
  ASSERT_FALSE(connect.failure.has_value()) << connect.out << connect.err << ServiceLog();
  EXPECT_NE(connect.out.find("Wireguard connected"), std::string::npos) << connect.out;
  EXPECT_NE(ServiceLog().find("WireGuard tunnel started successfully!"), std::string::npos) << ServiceLog();

  // The kernel routes everything into the tunnel, except the server itself.
  const auto routes = MachostLab::KernelRoutes();
  EXPECT_TRUE(routes.contains({"default", "", "utun0"})) << ServiceLog();
  EXPECT_TRUE(routes.contains({std::string(MachostLab::kServer), "192.168.1.1", "en0"}));

  // A packet through the tunnel: the server's tunnel address answers.
  bool answered = false;
  for (int i = 0; i < 10 && !answered; ++i) answered = exec::Run({"ping", "-c", "1", "-W", "1", kServerTunnelAddress}).has_value();
  EXPECT_TRUE(answered) << ServiceLog();

  // Statistics pushes reach a connected client (writers of closed clients may take a few first).
  const auto stats = Orvoctl({R"({"within":4})"});
  EXPECT_NE(stats.out.find(R"({"name":"stats","value":"rx_bytes=)"), std::string::npos) << stats.out;

  const auto disconnect = Orvoctl({R"({"Name":"disconnect-wireguard","within":30})"});
  ASSERT_FALSE(disconnect.failure.has_value()) << disconnect.out << disconnect.err;
  EXPECT_NE(disconnect.out.find("Wireguard disconnected"), std::string::npos);
  EXPECT_EQ(MachostLab::KernelRoutes(), originalRoutes_) << ServiceLog();
  EXPECT_NE(ServiceLog().find("WireGuard tunnel removed successfully!"), std::string::npos);

  // No secret in what the service wrote.
  const std::string everything = ServiceLog() + testsupport::ReadFile(dir_.Path() / "service.out") +
                                 testsupport::ReadFile(dir_.Path() / "service.err");
  EXPECT_EQ(everything.find("test-token"), std::string::npos);
}

}  // namespace
