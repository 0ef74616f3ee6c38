#include "unix-helper/ServiceControl.h"

#include "config/Config.h"
#include "platform/base/Log.h"
#include "platform/exec/Exec.h"
#include "unix-helper/Definition.h"

namespace unixHelper {
namespace {

const std::string plistFilePath(config::ORVOPlistPath);
const std::string plistWatchdogFilePath(config::ORVOMonitorPath);
const std::string serviceLabelWatchdog(config::ORVOMonitorServiceLabel);

// Runs launchctl; a failure carries what launchctl wrote, never the exit status.
base::Result<void> Launchctl(const exec::Argv& arguments, std::string_view failure) {
  exec::Argv argv = {"launchctl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  exec::Outcome o = exec::RunCapture(argv);
  if (o.failure) return base::Fail(std::string(failure) + o.out + o.err);
  return {};
}

base::Result<void> Bootstrap(const std::string& plist, std::string_view failure) {
  if (auto trusted = CheckDefinitionFile(plist); !trusted) {
    return base::Fail(std::string(failure) + trusted.error().Message());
  }
  return Launchctl({"bootstrap", "system", plist}, failure);
}

}  // namespace

base::Result<void> startService() {
  if (auto started = Bootstrap(plistFilePath, "start failed: "); !started) return started;
  if (exec::RunCapture({"launchctl", "print", serviceLabelWatchdog}).failure) {
    return Bootstrap(plistWatchdogFilePath, "watchdog launch failed: ");
  }
  base::Console("ℹ️  Service already bootstrapped");
  return {};
}

base::Result<void> stopService() { return Launchctl({"bootout", "system", plistFilePath}, "stop orvo failed: "); }

}  // namespace unixHelper
