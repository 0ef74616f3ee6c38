#include "watchdog/Monitor.h"

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <limits>
#include <memory>
#include <thread>

#include "platform/base/Channel.h"
#include "platform/base/GoFormat.h"
#include "platform/base/Log.h"
#include "platform/base/WholeFile.h"
#include "platform/exec/Exec.h"
#include "watchdog/Endpoint.h"
#include "watchdog/Settings.h"
#include "wireguard/RemovePeerRequest.h"
#include "wireguard/configure_vpn_routes/mac/RemoveMacVPNRouting_WatchDog.h"
#include "wireguard/utils/EnsureConfigDir.h"
#include "wireguard/utils/ip_storage.h"

namespace watchdog {
namespace {

constexpr std::chrono::seconds kPeerRemovalWait{5};

// Removes the peer on a task of its own. The queue has room for its one answer, so the task never
// blocks, and it is not cancelled when nobody waits any more.
void StartPeerRemoval(std::shared_ptr<base::Channel<std::string>> peerRemoved, std::string publicKey,
                      const WatchdogSettings& settings) {
  std::thread([=, serverURL = settings.serverURL, uid = settings.uid, jwtToken = settings.jwtToken] {
    auto removed = wireguard::RemovePeerRequest(publicKey, serverURL, "", uid, jwtToken);
    if (!removed) {
      base::Log("Error removing peer:" + removed.error().Message());
      peerRemoved->Put("timeout");
    } else {
      base::Log("Remove Peer Response:" + *removed);
      peerRemoved->Put(*removed);
    }
  }).detach();
}

[[noreturn]] void cleanUp(std::int64_t pid) {
  base::Logf("[Watchdog] PID {} is NOT running.\n", pid);
  std::filesystem::path dir;
  if (auto ensured = utils::EnsureConfigDir(); ensured) dir = *ensured;
  else base::Logf("error ensuring config directory: {}", ensured.error().Message());
  std::string publicKey;
  if (auto read = base::ReadWholeFile(dir / "public.key"); read) publicKey = std::move(*read);
  else base::Logf("failed to read public key: {}", read.error().Message());

  auto peerRemoved = std::make_shared<base::Channel<std::string>>(1);
  StartPeerRemoval(peerRemoved, publicKey, CurrentSettings());
  if (auto answer = peerRemoved->TakeUntil(std::chrono::steady_clock::now() + kPeerRemovalWait); !answer) {
    base::Log("Timeout reached while waiting for peer removal response, continuing...");
  } else if (*answer == "timeout") {
    base::Log("Timeout waiting for peer removal response, continuing...");
  } else {
    base::Logf("Peer removed successfully: {}", *answer);
  }

  const WatchdogSettings settings = CurrentSettings();
  RemoveFirewallRules(settings.WGInterfaceName, settings.WGExternalIP, settings.defaultGateway,
                      settings.defaultInterface);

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
                                                                        defaultInterface);
      !removed) {
    base::Logf("failed to remove VPN routing: {}", removed.error().Message());
  }
}

void monitor(std::int64_t pid, std::int64_t interval, ExitSignal* exit) {
  base::Logf("[Watchdog] Monitoring PID {} every {} seconds...\n", pid, interval);
  std::thread([] { startHTTPServer(kEndpointPort); }).detach();
  for (;;) {
    if (exit != nullptr && exit->Closed()) break;
    if (checkProcessExists(pid)) {
      base::Logf("[Watchdog] PID {} is still running...\n", pid);
      std::this_thread::sleep_for(std::chrono::seconds(interval));
      continue;
    }
    if (!BeginCleanup(exit)) break;
    cleanUp(pid);
  }
  base::Log("Service stopping...");
}

}  // namespace watchdog
