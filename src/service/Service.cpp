#include "service/Service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <thread>

#include "config/Config.h"
#include "config/PeerCheck.h"
#include "config/PeerPolicy.h"
#include "config/StopTimes.h"
#include "platform/base/Channel.h"
#include "platform/base/DescriptorLimit.h"
#include "platform/base/ErrnoText.h"
#include "platform/base/Executable.h"
#include "platform/base/Log.h"
#include "platform/launchd/Service.h"
#include "platform/exec/Exec.h"
#include "webSocket/Server.h"
#include "wireguard/ConnectWireguard.h"
#include "wireguard/LaunchWatchdog.h"
#include "wireguard/ServiceStop.h"
#include "wireguard/utils/EnsureConfigDir.h"
#include "wireguard/utils/HostState.h"
#include "wireguard/utils/WatchdogSender.h"

namespace service {
namespace {

const std::string logDir = "logs";
const std::string logFileName{config::ServiceLogFileName};
constexpr const char* kWorkingDirectory = "/Library/Application Support/ORVO";
constexpr const char* kPidFileName = "ORVOApp.pid";
// What a stopping service gives a post still on its way to the watchdog, which cleans up after it.
constexpr std::chrono::seconds kWatchdogPostGrace{5};
// A stop's budget inside the ExitTimeOut: a command under way (a connect ends at its next step) is
// waited for this long.
constexpr std::chrono::seconds kCommandWait{10};

// Catches what escapes a task, so that it ends only that task.
template <typename Task>
void Recovering(std::string_view label, Task task) {
  try {
    task();
  } catch (const std::exception& e) {
    base::Logf("{}: {}", label, e.what());
  } catch (...) {
    base::Logf("{}: unknown failure", label);
  }
}

// The control channel is what the service is for: a thread that cannot be had now is asked for
// again with growing pauses, and only when that keeps failing does the service end (launchd starts
// it again).
void startControlServer() {
  using namespace std::chrono_literals;
  const auto began = std::chrono::steady_clock::now();
  for (auto wait = std::chrono::milliseconds(100);; wait = std::min<std::chrono::milliseconds>(wait * 2, 5s)) {
    try {
      std::thread([] { Recovering("Recovered from panic in WebSocket server", webSocket::StartWebSocketServer); })
          .detach();
      return;
    } catch (const std::system_error& e) {
      base::Logf("❌ Failed to start WebSocket server: {}", e.what());
    }
    if (std::chrono::steady_clock::now() - began >= 60s) std::_Exit(1);
    std::this_thread::sleep_for(wait);
  }
}

// What an earlier run left in the record (a crash, a power loss before this boot, a removal the
// server has not settled) is the watchdog's to give back, and launchd starts it only when asked.
void StartWatchdogForWhatIsRecorded() {
  auto record = utils::PeekHostState();
  if (!record || (!record->connection && record->pendingRemovals.empty())) return;
  base::Log("The record holds what an earlier run left: starting the watchdog to give it back");
  std::thread([] { (void)wireguard::LaunchWatchdog(); }).detach();
}

void writePidFile() {
  auto exe = base::ExecutablePath();
  if (!exe) return;
  const auto path = exe->parent_path() / kPidFileName;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string pid = fmt::format("{}", ::getpid());
  (void)!::write(fd, pid.data(), pid.size());
  ::close(fd);
}

}  // namespace

base::Result<std::FILE*> setupLogFile() {
  std::error_code ec;
  if (!std::filesystem::exists(logDir, ec)) {
    const mode_t old = ::umask(0);
    ::umask(old);
    std::filesystem::create_directories(logDir, ec);
    if (!ec) std::filesystem::permissions(logDir, static_cast<std::filesystem::perms>(0755 & ~old), ec);
    if (ec) {
      return base::Fail(base::Error::Wrap("failed to create log directory: ",
                                          base::Error(fmt::format("mkdir {}: {}", logDir, base::ErrnoText(ec.value())))));
    }
  }
  const std::string path = (std::filesystem::path(logDir) / logFileName).string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    return base::Fail(
        base::Error::Wrap("failed to open log file: ", base::Error(fmt::format("open {}: {}", path, base::ErrnoText(errno)))));
  }
  std::FILE* file = ::fdopen(fd, "a");
  if (file == nullptr) {
    const int err = errno;
    ::close(fd);
    return base::Fail(
        base::Error::Wrap("failed to open log file: ", base::Error(fmt::format("open {}: {}", path, base::ErrnoText(err)))));
  }
  base::SetLogOutput(file);
  return file;
}

base::Result<void> program::Start() {
  base::Log("Service starting...");
  std::thread([this] {
    Recovering("Recovered in Start", [this] {
      base::Log("Start(): launching run()...");
      run();
    });
  }).detach();
  return {};
}

base::Result<void> program::Stop() {
  base::Log("Service stopping");
  // A stop while connected is a disconnect, in what launchd's ExitTimeOut leaves: at a shutdown the
  // tools may hang with configd gone, so none may take long. What is not done in time is the
  // watchdog's, or the next boot's.
  wireguard::RequestServiceStop();
  exec::CapTimeLimits(config::StopCommandLimit);
  if (std::unique_lock commands(webSocket::CommandMutex, kCommandWait); commands.owns_lock()) {
    wireguard::DisconnectForStop();
  } else {
    base::Log("A command is still running: stopping without a disconnect; the watchdog gives the host back");
  }
  utils::WatchdogLink().Close(kWatchdogPostGrace);
  return {};
}

void program::run() {
  base::Log("ORVO Service starting WebSocket server...");
  if (auto file = setupLogFile(); !file) {
    base::Logf("Could not set up log file in run(): {}", file.error().Message());
  }
  writePidFile();
  base::RaiseDescriptorLimit();
  StartWatchdogForWhatIsRecorded();
  startControlServer();
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

int ServiceMain(const std::vector<std::string>& args) {
  launchd::Config cfg{
      .name = std::string(config::ORVOServiceName_MAC),
      .displayName = std::string(config::DisplayName),
      .description = "Cross-platform background service for" + std::string(config::AppName),
      .workingDirectory = kWorkingDirectory,
      .options = {{"StartType", std::string("manual")}, {"RunAtLoad", true}, {"KeepAlive", true}},
      .associatedBundleIdentifiers = std::string(config::UIBundleIDs),
      .exitTimeout = config::ServiceExitTimeOut,
  };
  static program prg;
  auto svc = launchd::Service::New(cfg, launchd::Program{[] { return prg.Start(); }, [] { return prg.Stop(); }});
  if (!svc) {
    base::Logf("Service creation failed: {}", svc.error().Message());
    return 1;
  }
  // Nothing reads this queue; the logger drops a report when it is full.
  static base::Channel<base::Error> loggerErrors(5);
  auto logger = svc->MakeLogger(&loggerErrors);
  if (!logger) {
    base::Logf("Logger setup failed: {}", logger.error().Message());
    return 1;
  }

  const bool serving = args.size() < 2 || args[1] == "run";
  // The record and the keys are only as safe as their directory: a daemon does not run on an unsafe one.
  if (serving) {
    if (auto dir = utils::EnsureConfigDir(); !dir) {
      base::Log(dir.error().Message());
      return 1;
    }
  }
  // Peer settings the check cannot use stop the service before it serves anyone.
  if (config::PeerCheck && serving) {
    if (const auto& policy = config::PeerPolicy(); !policy) {
      base::Logf("❌ The control channel's peer settings are invalid: {}", policy.error().Message());
      return 1;
    }
  }

  if (args.size() < 2) {
    if (auto ran = svc->Run(); !ran) logger->Error(fmt::format("Service failed to run: {}", ran.error().Message()));
    // The daemon's tasks are still running: leave without tearing down what they use.
    std::fflush(nullptr);
    std::_Exit(0);  // quick_exit is in the Mac's libSystem only from macOS 15
  }

  const std::string& command = args[1];
  if (command == "run") {
    base::Log("Running in foreground...");
    prg.run();
  } else if (!launchd::RunControlCommand(*svc, *logger, command)) {
    base::Log("Usage: [install | uninstall | start | stop | run]");
  }
  return 0;
}

}  // namespace service
