#include "unix-helper/ServiceControl.h"

#include <string>

#include "config/Config.h"
#include "platform/base/Log.h"
#include "platform/exec/Exec.h"
#include "platform/launchd/SwitchedOff.h"
#include "unix-helper/Definition.h"

namespace unixHelper {
namespace {

const std::string plistFilePath(config::ORVOPlistPath);
const std::string plistWatchdogFilePath(config::ORVOMonitorPath);
const std::string serviceLabelWatchdog(config::ORVOMonitorServiceLabel);
const std::string serviceLabel(config::ORVOServiceName_MAC);
const std::string watchdogLabel(config::ORVOMonitorServiceName);

// Runs launchctl; a failure carries what launchctl wrote, never the exit status.
base::Result<void> Launchctl(const exec::Argv& arguments, std::string_view failure) {
  exec::Argv argv = {"launchctl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  exec::Outcome o = exec::RunCapture(argv);
  if (o.failure) return base::Fail(std::string(failure) + o.out + o.err);
  return {};
}

// Enables the job first: a `launchctl disable` of an earlier run would make bootstrap refuse it. A
// switch under Login Items outlasts the enable, and the failure names it.
base::Result<void> Bootstrap(const std::string& label, const std::string& plist, std::string_view failure) {
  if (auto trusted = CheckDefinitionFile(plist); !trusted) {
    return base::Fail(std::string(failure) + trusted.error().Message());
  }
  if (auto enabled = Launchctl({"enable", "system/" + label}, failure); !enabled) return enabled;
  auto bootstrapped = Launchctl({"bootstrap", "system", plist}, failure);
  if (bootstrapped || !launchd::SwitchedOff(label)) return bootstrapped;
  const std::string said = bootstrapped.error().Message().substr(failure.size());
  return base::Fail(std::string(failure) + launchd::SwitchedOffText(label, said));
}

}  // namespace

base::Result<void> startService() {
  if (auto started = Bootstrap(serviceLabel, plistFilePath, "start failed: "); !started) return started;
  if (exec::RunCapture({"launchctl", "print", serviceLabelWatchdog}).failure) {
    return Bootstrap(watchdogLabel, plistWatchdogFilePath, "watchdog launch failed: ");
  }
  base::Console("ℹ️  Service already bootstrapped");
  return {};
}

base::Result<void> stopService() { return Launchctl({"bootout", "system", plistFilePath}, "stop orvo failed: "); }

}  // namespace unixHelper
