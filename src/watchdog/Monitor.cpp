#include "watchdog/Monitor.h"

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fmt/format.h>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "config/StopTimes.h"
#include "platform/base/GoFormat.h"
#include "platform/base/Log.h"
#include "platform/exec/Exec.h"
#include "watchdog/Endpoint.h"
#include "watchdog/RemovalRetry.h"
#include "wireguard/CleanUpConnection.h"
#include "wireguard/PeerRemoval.h"
#include "wireguard/utils/HostState.h"
#include "wireguard/utils/RecordLock.h"
#include "wireguard/utils/ServiceIdentity.h"
#include "wireguard/utils/ip_storage.h"

namespace watchdog {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often a watchdog told to stop looks whether the service has ended its connection.
constexpr auto kStoppingLook = 250ms;

std::mutex lookMutex;
std::condition_variable lookNow;
bool lookAsked = false;

// Sleeps until the next look is due, or an "update" asks for one now.
void WaitForLook(Clock::duration wait) {
  std::unique_lock lock(lookMutex);
  lookNow.wait_for(lock, wait, [] { return lookAsked; });
  lookAsked = false;
}

// The record now. Read without the record lock, so that a look never waits for a connect that holds
// it while it restarts this watchdog; one that does not parse is read again under the lock, which
// moves it aside.
std::optional<utils::HostState> Record() {
  auto record = utils::PeekHostState();
  if (!record) record = utils::LoadHostState();
  if (!record) {
    base::Logf("host state not read: {}", record.error().Message());
    return std::nullopt;
  }
  return std::move(*record);
}

bool IsRunning(const utils::ConnectionRecord& connection) {
  return utils::ServiceRuns(connection, checkProcessExists);
}

[[noreturn]] void cleanUp(std::int64_t pid) {
  base::Logf("[Watchdog] PID {} is NOT running.\n", pid);
  {
    // Held for the whole clean-up: a connect waits for it before it records or restarts anything.
    auto lock = utils::RecordLock::Take();
    if (!lock) base::Logf("host state lock not taken: {}", lock.error().Message());
    auto record = utils::LoadHostState();
    if (!record) base::Logf("host state not read: {}", record.error().Message());
    if (!record || !record->connection) {
      base::Log("[Watchdog] No connection recorded any more: nothing to undo.\n");
    } else if (record->connection->pid != pid && IsRunning(*record->connection)) {
      // A new service recorded its own connection since the look: it is alive and keeps it.
      base::Logf("[Watchdog] The recorded connection belongs to running PID {}: nothing to undo.\n",
                 record->connection->pid);
    } else {
      wireguard::CleanUpRecordedConnection(*record->connection);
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

void LookNow() {
  std::lock_guard lock(lookMutex);
  lookAsked = true;
  lookNow.notify_all();
}

void monitor(std::int64_t pid, std::int64_t interval, ExitSignal* exit) {
  base::Logf("[Watchdog] Monitoring PID {} every {} seconds...\n", pid, interval);
  std::thread([] { startHTTPServer(kEndpointPort); }).detach();
  RemovalRetry removals;
  std::optional<Clock::time_point> stopBy;
  bool idleSaid = false;
  for (;;) {
    const auto now = Clock::now();
    const bool stopping = exit != nullptr && exit->Closed();
    if (stopping && !stopBy) {
      stopBy = now + config::MonitorWaitForService;
      base::Log("[Watchdog] Stop signalled.");
    }
    auto record = Record();
    Clock::duration wait = std::chrono::seconds(interval);
    // While a connection is recorded its service (or its clean-up) tries them.
    if (!stopping && record && !record->connection && !record->pendingRemovals.empty()) {
      if (removals.Due(now)) {
        if (wireguard::TryPendingRemovals(wireguard::kWatchdogRemovalTexts)) removals.Settled();
        else removals.Failed(Clock::now());
        record = Record();
      }
      wait = std::clamp(removals.Next() - Clock::now(), Clock::duration(100ms), wait);
    }

    if (record && record->connection) {
      const utils::ConnectionRecord& connection = *record->connection;
      idleSaid = false;
      if (!IsRunning(connection)) {
        BeginCleanup();
        cleanUp(connection.pid);
      }
      if (stopping) {
        // A shutdown or a restart stops the service too: it ends its own connection, or goes.
        if (Clock::now() >= *stopBy) {
          base::Log("[Watchdog] The service still holds its connection: stopping without a clean-up.");
          break;
        }
        WaitForLook(kStoppingLook);
        continue;
      }
      base::Logf("[Watchdog] PID {} is still running...\n", connection.pid);
      WaitForLook(wait);
      continue;
    }
    if (stopping) break;
    // Nothing recorded is nothing to undo, whether the process it was started for runs or not: it
    // waits for a connect to record one, rather than end into launchd's restarts.
    const bool alive = checkProcessExists(pid);
    if (alive) {
      base::Logf("[Watchdog] PID {} is still running...\n", pid);
    } else if (!idleSaid) {
      base::Logf("[Watchdog] PID {} is NOT running, and no connection is recorded: nothing to undo.\n", pid);
    }
    idleSaid = !alive;
    WaitForLook(wait);
  }
  base::Log("Service stopping...");
  EndLoop();
}

}  // namespace watchdog
