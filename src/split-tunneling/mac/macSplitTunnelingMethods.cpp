#include "split-tunneling/mac/macSplitTunnelingMethods.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "platform/base/GoFormat.h"
#include "platform/base/Log.h"
#include "platform/base/StopCondition.h"
#include "platform/exec/Exec.h"
#include "wireguard/configure_vpn_routes/mac/RouteCommand.h"
#include "wireguard/configure_vpn_routes/mac/TunnelHalves.h"
#include "wireguard/utils/HostState.h"
#include "wireguard/utils/ip_storage.h"

namespace split_tunneling {
namespace {

// A route command's result: failed when it did not run to a zero exit or the kernel refused it; a
// route to delete that is not there is gone, as the delete wants.
struct RouteRun {
  std::string output;
  bool failed;
};

RouteRun RunRoute(const exec::Argv& argv) {
  const exec::Outcome o = exec::RunCapture(argv);
  const auto failure = configure_vpn_routes::RouteFailure(argv, o);
  const bool deleting = std::ranges::find(argv, "delete") != argv.end();
  return {o.out + o.err, failure && !(deleting && configure_vpn_routes::NotInTable(*failure))};
}

bool IsIPv4Literal(const std::string& entry) {
  in_addr parsed{};
  return inet_pton(AF_INET, entry.c_str(), &parsed) == 1;  // exactly four decimal parts
}

std::vector<std::string> StoredActiveAddresses() {
  const utils::IPList stored = utils::GetActiveIPs();
  // With no stored list the result is empty, so the route loops have nothing to do and report
  // success.
  return stored ? RouteAddresses(*stored) : std::vector<std::string>{};
}

// Kept before the route is made, so that a crash right after it still leaves it recorded; false
// when it could not be, and the route is then not made.
bool RecordExcludeRoute(const std::string& address, const std::string& gateway) {
  auto recorded = utils::ChangeHostState([&](utils::HostState& state) {
    std::erase_if(state.excludeRoutes, [&](const auto& r) { return r.address == address; });
    state.excludeRoutes.push_back({address, gateway});
  });
  if (!recorded) base::Logf("exclude route for {} not recorded: {}", address, recorded.error().Message());
  return recorded.has_value();
}

// Pauses for delay; false when a stop request came first.
bool Pause(std::chrono::milliseconds delay, const base::StopToken& stop) {
  std::mutex mutex;
  base::StopCondition woken;
  std::unique_lock lock(mutex);
  // The predicate never turns true, so only the delay or a stop request ends the wait; the token
  // is then asked which it was.
  woken.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

base::Result<void> AddRoute(const std::string& address, const std::string& gateway, const exec::Argv& argv) {
  const RouteRun run = RunRoute(argv);
  if (run.failed) {
    base::Logf("Failed to add route for IP {}. Output: {}", address, run.output);
    return base::Fail(fmt::format("failed to add route for IP {}: {}", address, run.output));
  }
  base::Logf("Route added for IP {} with gateway {}. Output: {}", address, gateway, run.output);
  return {};
}

}  // namespace

std::vector<std::string> RouteAddresses(const std::vector<std::string>& entries) {
  std::vector<std::string> addresses;
  for (const auto& entry : entries) {
    if (IsIPv4Literal(entry)) {
      addresses.push_back(entry);
    } else {
      base::Logf("Skipping split tunneling entry {}: not an IPv4 address", base::Quote(entry));
    }
  }
  return addresses;
}

base::Result<void> SetSplitTunnelingRouteMac(const std::string& gateway, const std::string& splitTunnelingType) {
  const std::vector<std::string> addresses = StoredActiveAddresses();
  base::Log("Default gateway:  " + gateway);
  if (splitTunnelingType == "exclude") {
    for (const auto& address : addresses) {
      const RouteRun run = RunRoute({"sudo", "route", "delete", address});
      if (run.failed) {
        base::Logf("Failed to delete route for IP {}. Output: {}", address, run.output);
      } else {
        base::Logf("Route deleted for IP {} with gateway {}. Output: {}", address, gateway, run.output);
      }
    }
    for (const auto& address : addresses) {
      if (!RecordExcludeRoute(address, gateway)) {
        return base::Fail(fmt::format("failed to add route for IP {}: the route could not be recorded", address));
      }
      if (auto r = AddRoute(address, gateway, {"sudo", "route", "add", "-host", address, gateway}); !r) return r;
    }
    return {};
  }
  for (const auto& address : addresses) {
    if (auto r = AddRoute(address, gateway, {"sudo", "route", "add", address, "-interface", gateway}); !r) return r;
  }
  return {};
}

base::Result<void> WaitAndSetRouteMac(const std::string& gateway, const std::string& splitTunnelingType,
                                      int maxRetries, std::chrono::milliseconds delay, base::StopToken stop) {
  base::Result<void> last;
  for (int attempt = 1; attempt <= maxRetries; ++attempt) {
    // Checked before each attempt, so a stop requested before the call runs no route command at
    // all.
    if (stop.stop_requested()) return base::Fail("split tunneling stopped");
    last = SetSplitTunnelingRouteMac(gateway, splitTunnelingType);
    if (last) {
      base::Logf("Route setting successful on attempt {}", attempt);
      return {};
    }
    base::Logf("Route setting failed on attempt {}, retrying after {}...", attempt, base::FormatDuration(delay));
    // The last failed attempt is followed by a pause too: 5 attempts with a delay of 2000 ms spend
    // 10 seconds pausing before the error is returned.
    if (!Pause(delay, stop)) return base::Fail("split tunneling stopped");
  }
  base::Logf("Route setting failed after {} attempts", maxRetries);
  return last;
}

base::Result<void> addDefaultRouteandRemoveVPNRoute(const std::string& defaultGateway,
                                                    const std::string& wgInterfaceName) {
  base::Logf("i am coming inside {} {}", defaultGateway, wgInterfaceName);
  namespace routes = configure_vpn_routes;
  if (auto r = routes::RunRoute({"sudo", "route", "delete", "default"}); !r && !routes::NotInTable(r.error())) {
    return base::Fail(base::Error::Wrap("failed to restore default route: ", r.error()));
  }
  if (auto r = routes::RunRoute({"sudo", "route", "add", "default", defaultGateway}); !r && !routes::FileExists(r.error())) {
    return base::Fail(base::Error::Wrap("failed to restore default route: ", r.error()));
  }
  // Only the selected addresses go through the tunnel: its halves of the internet go as well.
  bool halvesGone = true;
  for (const auto& argv : routes::DeleteTunnelHalvesSteps()) {
    if (auto r = routes::RunRoute(argv); !r && !routes::NotInTable(r.error())) {
      base::Logf("tunnel route not removed: {}", r.error().Message());
      halvesGone = false;
    }
  }
  if (halvesGone) routes::RecordTunnelHalves("");
  base::Console("Restored default route via " + defaultGateway);
  return {};
}

std::vector<std::string> RemoveActiveIPsOnDisconnect(const std::vector<std::string>& activeIPs) {
  std::vector<std::string> failed;
  // Entries that are not IPv4 addresses are dropped here, so they are missing from the returned
  // failures as well. A failed delete does not end the loop.
  for (const auto& address : RouteAddresses(activeIPs)) {
    const RouteRun run = RunRoute({"sudo", "route", "delete", address});
    if (run.failed) {
      base::Logf("Failed to delete route for IP {}. Output: {}", address, run.output);
      failed.push_back(address);
    } else {
      base::Logf("Route deleted for IP {}. Output: {}", address, run.output);
    }
  }
  return failed;
}

}  // namespace split_tunneling
