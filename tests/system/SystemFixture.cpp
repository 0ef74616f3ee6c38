#include "system/SystemFixture.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "config/Config.h"
#include "support/WsClient.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::MachostLab;

namespace systemtest {

std::string LabServer() {
  return nlohmann::ordered_json{{"serverUrl", MachostLab::kServer},
                                {"wgServerPort", "8080"},
                                {"keyServerPort", "4000"},
                                {"city", "Lab"},
                                {"country", "Here"}}
      .dump();
}

std::string Step(const std::string& name, const std::string& value, double within) {
  return nlohmann::ordered_json{{"Name", name}, {"Value", value}, {"within", within}}.dump();
}

std::string Listen(double seconds) { return nlohmann::json{{"within", seconds}}.dump(); }

std::vector<std::string> ConnectSteps() {
  return {Step("token", kToken), Step("set-servers", "[" + LabServer() + "]"), Step("ping-servers"),
          Step("connect-wireguard", "", 60)};
}

void InRouterNamespace(const std::function<void()>& fn) {
  std::thread([&] {
    const std::string path = std::string("/var/run/netns/") + kRouterNamespace;
    const int ns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ns, 0) << path << ": " << std::strerror(errno);
    const int entered = setns(ns, CLONE_NEWNET);
    close(ns);
    ASSERT_EQ(entered, 0) << "setns " << path << ": " << std::strerror(errno);
    fn();
  }).join();
}

SystemFixture::SystemFixture() : originalRoutes_(MachostLab::KernelRoutes()) {}

void SystemFixture::TearDown() {
  for (auto* p : {&service_, &server_}) {
    if (p->Pid() > 0) {
      (void)p->Kill(SIGTERM);
      (void)p->Wait();
    }
  }
}

void SystemFixture::StartServer(const std::vector<std::string>& extraOptions) {
  const auto out = dir_.Path() / "server.out";
  exec::Argv argv = {ORVO_SOURCE_DIR "/tools/server-sim/server-ns.sh", kRouterNamespace, "--kem-salt",
                     std::string(config::KEMSalt), "--kem-info", std::string(config::KEMInfo), "--record",
                     (dir_.Path() / "record.jsonl").string(), "--external-ip", MachostLab::kServer};
  argv.insert(argv.end(), extraOptions.begin(), extraOptions.end());
  auto started = exec::Start(argv, {.stdoutPath = out.string(), .stderrPath = (dir_.Path() / "server.err").string()});
  ASSERT_TRUE(started.has_value());
  server_ = *started;
  for (int i = 0; i < 300 && testsupport::ReadFile(out).find("listening") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(testsupport::ReadFile(out).find("listening"), std::string::npos)
      << testsupport::ReadFile(dir_.Path() / "server.err");
}

void SystemFixture::StopServer() {
  ASSERT_GT(server_.Pid(), 0);
  ASSERT_TRUE(server_.Kill(SIGTERM).has_value());
  EXPECT_TRUE(server_.Wait().has_value()) << testsupport::ReadFile(dir_.Path() / "server.err");
  server_ = exec::Process();
}

void SystemFixture::StartService() {
  // The service connects only with a watchdog job that launchd can start: an idle one stands in
  // (the cases that need the real watchdog install it), a recording server answers on its port.
  const fs::path watchdogPlist = "/Library/LaunchDaemons/com.velmora.orvomonitor.plist";
  if (!fs::exists(watchdogPlist)) {
    fs::create_directories(watchdogPlist.parent_path());
    testsupport::WriteFile(watchdogPlist, R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>Label</key><string>com.velmora.orvomonitor</string>
  <key>ProgramArguments</key><array><string>/bin/sleep</string><string>86400</string></array>
</dict></plist>
)");
    MachostLab::Run({"launchctl", "bootstrap", "system", watchdogPlist.string()});
  }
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

exec::Outcome SystemFixture::Orvoctl(const std::vector<std::string>& steps) const {
  const auto script = dir_.Path() / "script.jsonl";
  std::string text;
  for (const auto& s : steps) text += s + "\n";
  testsupport::WriteFile(script, text);
  // A whole script of the client's commands, not a single host tool.
  return exec::RunReal({ORVO_BUILD_DIR "/src/tools/orvoctl/orvoctl", "--script", script.string()}, std::chrono::minutes(5));
}

bool SystemFixture::ServerAnswersThroughTheTunnel() {
  for (int i = 0; i < 10; ++i) {
    if (exec::Run({"ping", "-c", "1", "-W", "1", kServerTunnelAddress})) return true;
  }
  return false;
}

std::string SystemFixture::ServiceLog() const {
  return testsupport::ReadFile(dir_.Path() / "logs" / "velmora-service.log");
}

std::string SystemFixture::ServiceOutput() const { return testsupport::ReadFile(dir_.Path() / "service.out"); }

std::string SystemFixture::EverythingTheServiceWrote() const {
  return ServiceLog() + ServiceOutput() + testsupport::ReadFile(dir_.Path() / "service.err");
}

std::vector<nlohmann::json> SystemFixture::ServerRecords() const {
  std::vector<nlohmann::json> records;
  std::ifstream in(dir_.Path() / "record.jsonl");
  for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
  return records;
}

std::vector<nlohmann::json> SystemFixture::Records(const std::string& path) const {
  std::vector<nlohmann::json> found;
  for (auto& r : ServerRecords()) {
    if (r.at("path") == path) found.push_back(std::move(r));
  }
  return found;
}

}  // namespace systemtest
