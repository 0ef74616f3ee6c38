#include "watchdog/Program.h"

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <thread>
#include <variant>

#include "config/Config.h"
#include "config/PeerCheck.h"
#include "config/StopTimes.h"
#include "platform/base/Atoi.h"
#include "platform/base/DescriptorLimit.h"
#include "platform/base/Executable.h"
#include "platform/base/Log.h"
#include "platform/base/WholeFile.h"
#include "platform/exec/Exec.h"
#include "watchdog/Monitor.h"
#include "watchdog/Options.h"
#include "wireguard/utils/EnsureConfigDir.h"

namespace watchdog {
namespace {

constexpr const char* kPidFileName = "ORVOApp.pid";

[[noreturn]] void ExitWith(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

base::Result<void> program::Start() {
  base::Logf("Service starting with PID {} and interval {} seconds...", pid, interval);
  exit = std::make_shared<ExitSignal>();
  std::thread([this, signal = exit] { monitor(pid, interval, signal.get()); }).detach();
  return {};
}

base::Result<void> program::Stop() {
  // A clean-up after the service must end within the ExitTimeOut.
  exec::CapTimeLimits(config::StopCommandLimit);
  if (exit) exit->Close();
  LookNow();
  // Past the loop's own wait for the service, and the look it is in.
  AwaitLoopEnd(config::MonitorWaitForService + std::chrono::seconds(10));
  base::Log("Service stopped.");
  return {};
}

void program::run() { monitor(pid, interval, nullptr); }

std::int64_t getMonitoredPID() {
  auto exe = base::ExecutablePath();
  if (!exe) {
    base::Logf("Could not read PID file: {}", exe.error().Message());
    return 0;
  }
  auto content = base::ReadWholeFile(exe->parent_path() / kPidFileName);
  if (!content) {
    base::Logf("Could not read PID file: {}", content.error().Message());
    return 0;
  }
  auto pid = base::Atoi(*content);
  if (!pid) {
    base::Logf("Invalid PID in file: {}", pid.error().Message());
    return 0;
  }
  return *pid;
}

launchd::Config ServiceConfig() {
  return {
      .name = std::string(config::ORVOMonitorServiceName),
      .displayName = "ORVO Process Monitor",
      .description = "Monitors a process and cleans up VPN if it exits.",
      .workingDirectory = "",
      .options = {{"StartType", std::string("manual")}, {"KeepAlive", true}, {"RunAtLoad", false}},
      .associatedBundleIdentifiers = std::string(config::UIBundleIDs),
      .exitTimeout = config::MonitorExitTimeOut,
  };
}

int WatchdogMain(const std::vector<std::string>& args) {
  const std::string programName = args.empty() ? "ORVOProcessMonitor" : args[0];
  const std::vector<std::string> afterName(args.begin() + (args.empty() ? 0 : 1), args.end());
  const auto parsed = ParseOptions(programName, afterName);
  if (const auto* exit = std::get_if<OptionsExit>(&parsed)) {
    std::fwrite(exit->text.data(), 1, exit->text.size(), stderr);
    return exit->status;
  }
  const auto& options = std::get<Options>(parsed);
  // launchd's soft limit of 256 is soon reached by callers that hold connections open; a look at the
  // service that cannot start ps for lack of descriptors must stay rare.
  base::RaiseDescriptorLimit();

  static program prg;
  prg.pid = getMonitoredPID();
  if (!options.pid.empty()) {
    auto pid = base::Atoi(options.pid);
    if (!pid) {
      base::Logf("Invalid PID: {}", pid.error().Message());
      return 1;
    }
    prg.pid = *pid;
  }
  prg.interval = options.interval;

  auto svc = launchd::Service::New(ServiceConfig(), launchd::Program{[] { return prg.Start(); },
                                                                     [] { return prg.Stop(); }});
  if (!svc) {
    base::Log(svc.error().Message());
    return 1;
  }
  // Nothing reads this queue; the logger drops a report when it is full.
  static base::Channel<base::Error> loggerErrors(5);
  auto logger = svc->MakeLogger(&loggerErrors);
  if (!logger) {
    base::Log(logger.error().Message());
    return 1;
  }

  // The record and the keys are only as safe as their directory: a daemon does not run on an unsafe one.
  if (afterName.empty() || afterName[0] == "run") {
    if (auto dir = utils::EnsureConfigDir(); !dir) {
      base::Log(dir.error().Message());
      return 1;
    }
  }
  if (afterName.empty()) {
    if (auto ran = svc->Run(); !ran) logger->Error(fmt::format("Service failed to run: {}", ran.error().Message()));
    // The monitoring task may still be running: leave without tearing down what it uses.
    ExitWith(0);
  }
  const std::string& command = afterName[0];
  if (command == "run") {
    prg.run();
  } else if (!launchd::RunControlCommand(*svc, *logger, command)) {
    base::Log("Usage: [install | uninstall | start --pid <pid> --interval <seconds> | stop | run]");
  }
  return 0;
}

}  // namespace watchdog
