#include "wireguard/StartWireGuard.h"

#include <chrono>
#include <memory>
#include <semaphore>
#include <utility>

#include "logs/LogToGreylog.h"
#include "platform/base/Log.h"
#include "platform/base/Thread.h"
#include "platform/net/UdpConnection.h"
#include "platform/wg/Device.h"
#include "platform/wg/UdpBind.h"
#include "split-tunneling/mac/macSplitTunneling.h"
#include "wireguard/GetNextMacUTunInterface.h"
#include "wireguard/GetStatistics.h"
#include "wireguard/State.h"
#include "wireguard/Tunnel.h"
#include "wireguard/configure_vpn_routes/mac/ConfigureMacVPNRouting.h"
#include "wireguard/configure_vpn_routes/mac/RoutingState.h"
#include "wireguard/dns_servers/mac/setMacDNSServers.h"
#include "wireguard/ipv6_control/mac/ipv6_control.h"
#include "wireguard/utils/GenerateWireGuardConfig.h"
#include "wireguard/utils/Settings.h"
#include "wireguard/vpnInhibitor/mac/sleepInhibitor.h"
#ifdef __APPLE__
#include "platform/wg/MacUtun.h"
#else
#include "platform/wg/LinuxTun.h"
#endif

namespace wireguard {
namespace {

constexpr int kTunnelMtu = 1420;
// A filtering resolver for the ad-blocking option.
constexpr const char* kAdBlockingResolver = "94.140.14.14";

base::Result<std::unique_ptr<wg::Tun>> CreateTun(const std::string& name) {
#ifdef __APPLE__
  auto tun = wg::MacUtun::Create(name, kTunnelMtu);
#else
  auto tun = wg::LinuxTun::Create(name, kTunnelMtu);
#endif
  if (!tun) return base::Fail(tun.error());
  return std::unique_ptr<wg::Tun>(std::move(*tun));
}

// How long the connect waits for the DNS and IPv6 tasks to record the services' own settings.
constexpr auto kRecordWait = std::chrono::seconds(10);

// Releases the semaphore once: when the task's function reports its record, or when the task ends
// without one (nothing to change, no service found).
class OneRelease {
 public:
  explicit OneRelease(std::shared_ptr<std::counting_semaphore<>> semaphore) : semaphore_(std::move(semaphore)) {}
  OneRelease(const OneRelease&) = delete;
  OneRelease& operator=(const OneRelease&) = delete;
  ~OneRelease() { (*this)(); }
  void operator()() {
    if (semaphore_) std::exchange(semaphore_, nullptr)->release();
  }

 private:
  std::shared_ptr<std::counting_semaphore<>> semaphore_;
};

// The device's verbose log goes to standard output, dated like every other line.
void DeviceLogLine(std::string_view line) { base::Console(base::Stamped(line)); }

}  // namespace

std::vector<std::string> ConnectionDNSServers(bool blockAds) {
  if (blockAds) return {kAdBlockingResolver};
  return {"8.8.8.8", "1.1.1.1"};
}

base::Result<std::string> InitWireguardDevices() {
  auto name = GetNextMacUTunInterface();
  if (!name) return base::Fail(base::Error::Wrap("failed to get next available macOS utun interface: ", name.error()));
  base::Log(*name);
  auto tun = CreateTun(*name);
  if (!tun) return base::Fail(base::Error::Wrap("failed to create TUN device: ", tun.error()));
  wg::Logger logger(wg::Logger::Level::kVerbose, "WireGuard", DeviceLogLine);
  auto device = wg::Device::Create(std::move(*tun), std::make_unique<wg::UdpBind>(), logger);
  if (!device) return base::Fail(base::Error::Wrap("failed to create TUN device: ", device.error()));
  wgDevice = std::move(*device);
  return *name;
}

base::Result<StartedTunnel> StartWireGuard(const crypto::Key32& privateKey, const std::string& serverKey,
                                           const std::string& presharedKey, const std::string& clientIP,
                                           const std::string& endpoint, base::Channel<std::string>& statsChan,
                                           bool blockAds) {
  if (!wgDevice) {
    auto name = InitWireguardDevices();
    {
      std::lock_guard lock(utils::SettingsMutex);
      interfaceName = name.value_or("");
    }
    if (!name) {
      base::Logf("Failed to initialize WireGuard device: {}", name.error().Message());
      return base::Fail(name.error());
    }
  }
  std::string tunnelName;
  {
    std::lock_guard lock(utils::SettingsMutex);
    tunnelName = interfaceName;
  }

  auto config = utils::GenerateWireGuardConfig(privateKey, serverKey, presharedKey, endpoint);
  if (!config) {
    base::Logf("Failed to generate WireGuard config: {}", config.error().Message());
    return base::Fail(config.error());
  }
  auto applied = wgDevice->IpcSet(*config);
  if (!applied) {
    base::Logf("Failed to set WireGuard config: {}", applied.error().Message());
    return base::Fail(base::Error::Wrap("failed to set WireGuard config: ", applied.error()));
  }

  base::Console(fmt::format("Ad blocking is enabled: {}", blockAds));
  const auto dnsServers = ConnectionDNSServers(blockAds);

  if (auto up = wgDevice->Up(); !up) {
    const std::string text = fmt::format("Failed to bring up WireGuard device: {}", up.error().Message());
    base::Log(text);
    logs::LogToGreylog("wireguard", text, 1);
  }

  if (auto reachable = net::UdpConnection::Dial(endpoint); !reachable) {
    base::Logf("Connection check failed: {}", reachable.error().Message());
  } else {
    std::fprintf(stderr, "%s\n", endpoint.c_str());
  }

  configure_vpn_routes::PhysicalNetwork physical;
  if (auto routed = configure_vpn_routes::ConfigureMacVPNRouting(tunnelName, clientIP, dnsServers); !routed) {
    base::Logf("Failed to configure routing: {}", routed.error().Message());
  } else {
    physical = *routed;
  }

  // The watchdog learns of the tunnel once this returns: the tasks record the services' own
  // settings first, so that a clean-up from then on gives them back.
  auto recorded = std::make_shared<std::counting_semaphore<>>(0);
  dnsTask = base::Thread([dnsServers, tunnelName, iface = physical.defaultInterface, recorded] {
    OneRelease release(recorded);
    setDNSServers(tunnelName, dnsServers, iface, [&release] { release(); });
  });
  ipv6Task = base::Thread([iface = physical.defaultInterface, recorded] {
    OneRelease release(recorded);
    blockIPv6Traffic(iface, [&release] { release(); });
  });
  const auto recordDeadline = std::chrono::steady_clock::now() + kRecordWait;
  for (int task = 0; task < 2; ++task) {
    if (!recorded->try_acquire_until(recordDeadline)) {
      base::Log("The network services' own settings are not recorded yet; going on without them");
      break;
    }
  }

  split_tunneling::SetMacDefaultGateway(physical.defaultGateway);
  split_tunneling::SetWgInterfaceName(tunnelName);

  statisticsTask = base::Thread([device = wgDevice, &statsChan](base::StopToken stop) {
    GetStatistics([&device] { return device->IpcGet(); }, statsChan, stop);
  });
  return StartedTunnel{physical.defaultGateway, physical.defaultInterface};
}

void setDNSServers(const std::string&, const std::vector<std::string>& dnsServers,
                   const std::string& defaultInterfaceName, const std::function<void()>& recorded) {
  (void)dns_servers::SetMacDNSServers(defaultInterfaceName, dnsServers, recorded);
}

void blockIPv6Traffic(const std::string& defaultInterfaceName, const std::function<void()>& recorded) {
  (void)ipv6_control::BlockIPv6Traffic(defaultInterfaceName, recorded);
}

void preventSleep() { vpnInhibitor::PreventSleepMac(); }

void allowSleep() { vpnInhibitor::AllowSleepMac(); }

void SplitTunneling(base::StopToken stop) {
  std::lock_guard hostChange(configure_vpn_routes::HostChangeMutex());
  if (stop.stop_requested()) return;
  split_tunneling::ConfigureMacOSSplitTunneling(split_tunneling::kIncludeRetryPause, stop);
}

}  // namespace wireguard
