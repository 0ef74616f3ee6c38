#include "support/MachostLab.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "platform/base/GoFormat.h"
#include "platform/exec/Exec.h"

namespace testsupport {
namespace {

const std::string kBin = ORVO_SOURCE_DIR "/tools/machost/bin";

}  // namespace

void UseMachost() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* path = getenv("PATH");
    setenv("PATH", (kBin + ":" + (path != nullptr ? path : "/usr/sbin:/usr/bin:/sbin:/bin")).c_str(), 1);
    unsetenv("MACHOST_DIR");
  });
}

MachostLab::MachostLab() {
  UseMachost();
  Machost({"lab", "up", "--server", kServer});
}

void MachostLab::Machost(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kBin + "/machost"};
  argv.insert(argv.end(), args.begin(), args.end());
  Run(argv);
}

std::string MachostLab::Run(const std::vector<std::string>& argv) {
  // A lab set-up is many commands in one: more than a single host tool is allowed.
  const exec::Outcome o = exec::RunReal(argv, std::chrono::minutes(1));
  EXPECT_FALSE(o.failure) << base::FormatList(argv) << ": " << o.failure->Message() << "\n" << o.out << o.err;
  return o.out;
}

void MachostLab::MakeTun(const std::string& name) { Run({"ip", "tuntap", "add", "dev", name, "mode", "tun"}); }

std::set<KernelRoute> MachostLab::KernelRoutes() {
  std::set<KernelRoute> routes;
  for (const auto& r : nlohmann::json::parse(Run({"ip", "-j", "-4", "route", "show", "table", "main"}))) {
    routes.emplace(r.at("dst").get<std::string>(), r.value("gateway", ""), r.value("dev", ""));
  }
  return routes;
}

nlohmann::json MachostLab::State() { return nlohmann::json::parse(Run({kBin + "/machost", "show"})); }

std::vector<ToolRun> MachostLab::Runs(const std::string& tool) {
  std::vector<ToolRun> runs;
  std::ifstream log("/var/run/machost/invocations.jsonl");
  for (std::string line; std::getline(log, line);) {
    auto record = nlohmann::json::parse(line);
    if (record.at("tool") != tool || record.at("event") != "exit") continue;
    runs.push_back({record.at("argv").get<std::vector<std::string>>(), std::move(record)});
  }
  return runs;
}

std::vector<nlohmann::json> MachostLab::Starts(const std::string& tool) {
  std::vector<nlohmann::json> starts;
  std::ifstream log("/var/run/machost/invocations.jsonl");
  for (std::string line; std::getline(log, line);) {
    auto record = nlohmann::json::parse(line);
    if (record.at("tool") == tool && record.at("event") == "start") starts.push_back(std::move(record));
  }
  return starts;
}

std::vector<std::vector<std::string>> MachostLab::Argvs(const std::string& tool) {
  std::vector<std::vector<std::string>> argvs;
  for (auto& run : Runs(tool)) argvs.push_back(std::move(run.argv));
  return argvs;
}

void MachostLab::ClearLog() { Machost({"log", "--clear"}); }

void MachostLab::StartLaunchd() { Machost({"launchd", "start"}); }

void MachostLab::StopLaunchd() { Machost({"launchd", "stop"}); }

void MachostLab::Shutdown() { Machost({"shutdown"}); }

void MachostLab::Reboot() { Machost({"reboot"}); }

void MachostLab::SetThrottleInterval(double seconds) { Machost({"launchd", "throttle", fmt::format("{}", seconds)}); }

}  // namespace testsupport
