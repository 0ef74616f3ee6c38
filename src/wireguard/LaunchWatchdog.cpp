#include "wireguard/LaunchWatchdog.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "config/Config.h"
#include "platform/base/Executable.h"
#include "platform/base/Log.h"
#include "platform/exec/Exec.h"
#include "wireguard/utils/WatchdogSender.h"

namespace wireguard {
namespace {

constexpr const char* kLaunchLogName = "ORVOProcessMonitor_service.log";
// launchctl's status for a service that is not loaded.
constexpr const char* kNotLoaded = "exit status 113";

// Appends to the launch log beside the executable (made when missing), when it can be opened; else
// the text is dropped.
void AppendToLaunchLog(const std::string& text) {
  auto executable = base::ExecutablePath();
  if (!executable) return;
  const std::string path = (executable->parent_path() / kLaunchLogName).string();
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!write(fd, text.data(), text.size());
  close(fd);
}

base::Result<void> Launchctl(const exec::Argv& argv) {
  const exec::Outcome o = exec::RunCapture(argv);
  AppendToLaunchLog(o.out + o.err);
  if (o.failure) return base::Fail(*o.failure);
  return {};
}

base::Result<void> Kickstart() {
  return Launchctl({"launchctl", "kickstart", "-k", std::string(config::ORVOMonitorServiceLabel)});
}

}  // namespace

base::Result<void> LaunchWatchdog() {
  // A post that reached the watchdog being stopped would be lost: posts wait until launchctl is done.
  utils::WatchdogLink().Hold();
  auto kicked = Kickstart();
  if (!kicked && kicked.error().Message() == kNotLoaded) {
    base::Log("ORVOProcessMonitor is not loaded: bootstrapping it from its definition");
    if (auto loaded = Launchctl({"launchctl", "bootstrap", "system", std::string(config::ORVOMonitorPath)}); !loaded) {
      base::Logf("bootstrap of ORVOProcessMonitor failed: {}", loaded.error().Message());
    }
    kicked = Kickstart();
  }
  utils::WatchdogLink().Release();
  if (!kicked) {
    base::Logf("❌ Failed to start ORVOProcessMonitor service: {}", kicked.error().Message());
    return base::Fail(base::Error::Wrap("the watchdog could not be started: ", kicked.error()));
  }
  base::Log("✅ ORVOProcessMonitor service started");
  return {};
}

}  // namespace wireguard
