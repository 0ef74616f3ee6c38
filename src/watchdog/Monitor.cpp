#include "watchdog/Monitor.h"

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fmt/format.h>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/base/GoFormat.h"
#include "platform/base/Log.h"
#include "platform/base/WholeFile.h"
#include "platform/exec/Exec.h"
#include "watchdog/Endpoint.h"
#include "watchdog/Settings.h"
#include "wireguard/CleanUpConnection.h"
#include "wireguard/configure_vpn_routes/mac/RemoveMacVPNRouting_WatchDog.h"
#include "wireguard/utils/EnsureConfigDir.h"
#include "wireguard/utils/HostState.h"
#include "wireguard/utils/RecordLock.h"
#include "wireguard/utils/ip_storage.h"

namespace watchdog {
namespace {

std::mutex lookMutex;
std::condition_variable lookNow;
bool lookAsked = false;

// Sleeps until the next look is due, or an "update" asks for one now.
void WaitForLook(std::int64_t interval) {
  std::unique_lock lock(lookMutex);
  lookNow.wait_for(lock, std::chrono::seconds(interval), [] { return lookAsked; });
  lookAsked = false;
}

// The connection recorded now, if any: the record is the one source of what to watch and undo.
std::optional<utils::ConnectionRecord> RecordedConnection() {
  auto record = utils::LoadHostState();
  if (!record) {
    base::Logf("host state not read: {}", record.error().Message());
    return std::nullopt;
  }
  return record->connection;
}

// Without a recorded connection: what updates told, with the key in its file, as before any record.
void CleanUpFromUpdates(const std::filesystem::path& dir) {
  std::string publicKey;
  if (auto read = base::ReadWholeFile(dir / "public.key"); read) publicKey = std::move(*read);
  else base::Logf("failed to read public key: {}", read.error().Message());
  const WatchdogSettings settings = CurrentSettings();
  (void)wireguard::RemovePeerWaiting(publicKey, settings.serverURL, "", settings.uid, settings.jwtToken,
                               wireguard::kWatchdogRemovalTexts);
  RemoveFirewallRules(settings.WGInterfaceName, settings.WGExternalIP, settings.defaultGateway,
                      settings.defaultInterface);
}

[[noreturn]] void cleanUp(std::int64_t pid) {
  base::Logf("[Watchdog] PID {} is NOT running.\n", pid);
  std::filesystem::path dir;
  if (auto ensured = utils::EnsureConfigDir(); ensured) dir = *ensured;
  else base::Logf("error ensuring config directory: {}", ensured.error().Message());

  {
    // Held for the whole clean-up: a connect waits for it before it records or restarts anything.
    auto lock = utils::RecordLock::Take();
    if (!lock) base::Logf("host state lock not taken: {}", lock.error().Message());
    const auto connection = RecordedConnection();
    if (!connection) {
      CleanUpFromUpdates(dir);
    } else if (connection->pid != pid && checkProcessExists(connection->pid)) {
      // A new service recorded its own connection since the look: it is alive and keeps it.
      base::Logf("[Watchdog] The recorded connection belongs to running PID {}: nothing to undo.\n", connection->pid);
    } else {
      wireguard::CleanUpRecordedConnection(*connection);
    }
  }

  const utils::IPList activeIPs = utils::GetActiveIPs();
  if (!activeIPs) base::Log("Error: activeIPs is nil");
  const std::string diagnostic =
      "============== " + base::FormatList(activeIPs ? *activeIPs : std::vector<std::string>{}) + "\n";
  std::fwrite(diagnostic.data(), 1, diagnostic.size(), stderr);

  base::Log("WireGuard tunnel removed successfully!");
  base::Log("✅ Firewall reset successfully.");
  StopWatchdog();
}

}  // namespace

bool checkProcessExists(std::int64_t pid) {
  const std::string id = fmt::format("{}", pid);
  const exec::Outcome look = exec::RunCapture({"ps", "-p", id});
  const std::size_t firstEnd = look.out.find('\n');
  if (!look.failure && firstEnd != std::string::npos) {
    const std::size_t secondEnd = look.out.find('\n', firstEnd + 1);
    const std::string_view second = std::string_view(look.out).substr(firstEnd + 1, secondEnd - firstEnd - 1);
    if (second.find(id) != std::string_view::npos) return true;
  }
  // ps's one way of saying "no such process": its header line alone, and exit status 1.
  if (look.failure && look.failure->Message() == "exit status 1" && firstEnd != std::string::npos &&
      firstEnd + 1 == look.out.size()) {
    return false;
  }
  // No answer (ps could not start, for lack of descriptors say, or printed nothing, as the Mac's does
  // when it cannot read the process table): failing to look is never "gone". The kernel decides.
  // A PID no process can have (0 from an unreadable PID file, say) is gone as well.
  const bool gone = pid <= 0 || pid > std::numeric_limits<pid_t>::max() ||
                    (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
  base::Logf("[Watchdog] ps gave no answer for PID {} ({}); the kernel says it is {}.\n", pid,
             look.failure ? look.failure->Message() : "nothing printed", gone ? "gone" : "running");
  return !gone;
}

void RemoveFirewallRules(const std::string& wgInterfaceName, const std::string& wgExternalIP,
                         const std::string& defaultGateway, const std::string& defaultInterface) {
  if (auto removed = configure_vpn_routes::RemoveMacVPNRouting_WatchDog(wgInterfaceName, wgExternalIP, defaultGateway,
                                                                        defaultInterface, false);
      !removed) {
    base::Logf("failed to remove VPN routing: {}", removed.error().Message());
  }
}

void LookNow() {
  std::lock_guard lock(lookMutex);
  lookAsked = true;
  lookNow.notify_all();
}

void monitor(std::int64_t pid, std::int64_t interval, ExitSignal* exit) {
  base::Logf("[Watchdog] Monitoring PID {} every {} seconds...\n", pid, interval);
  std::thread([] { startHTTPServer(kEndpointPort); }).detach();
  for (;;) {
    if (exit != nullptr && exit->Closed()) break;
    // The service that made the recorded connection, else the one this watchdog was started for.
    const auto connection = RecordedConnection();
    const std::int64_t watched = connection ? connection->pid : pid;
    if (checkProcessExists(watched)) {
      base::Logf("[Watchdog] PID {} is still running...\n", watched);
      WaitForLook(interval);
      continue;
    }
    if (!BeginCleanup(exit)) break;
    cleanUp(watched);
  }
  base::Log("Service stopping...");
}

}  // namespace watchdog
