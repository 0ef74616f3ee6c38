#include "wireguard/LaunchWatchdog.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "config/Config.h"
#include "platform/base/Executable.h"
#include "platform/base/Log.h"
#include "platform/exec/Exec.h"
#include "wireguard/utils/WatchdogSender.h"

namespace wireguard {
namespace {

constexpr const char* kLaunchLogName = "ORVOProcessMonitor_service.log";

// The launch log beside the executable when it can be opened for appending; else nowhere.
std::string LaunchLogPath() {
  auto executable = base::ExecutablePath();
  if (!executable) return "/dev/null";
  const std::string path = (executable->parent_path() / kLaunchLogName).string();
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return "/dev/null";
  close(fd);
  return path;
}

}  // namespace

void LaunchWatchdog() {
  const std::string log = LaunchLogPath();
  // A post that reached the watchdog being stopped would be lost: posts wait until launchctl is done.
  utils::WatchdogLink().Hold();
  auto launchctl = exec::Start({"launchctl", "kickstart", "-k", std::string(config::ORVOMonitorServiceLabel)},
                               {.stdoutPath = log, .stderrPath = log});
  if (!launchctl) {
    base::Logf("❌ Failed to start ORVOProcessMonitor service: {}", launchctl.error().Message());
    utils::WatchdogLink().Release();
    return;
  }
  base::Logf("✅ ORVOProcessMonitor service start command issued (PID {})", launchctl->Pid());
  // Nobody looks at launchctl's status (it is in the launch log), only at its end.
  std::thread([process = *launchctl]() mutable {
    (void)process.Wait();
    utils::WatchdogLink().Release();
  }).detach();
}

}  // namespace wireguard
