#include "wireguard/utils/macBSDtoNW.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <string_view>

#include "platform/exec/Exec.h"

namespace utils {
namespace {

// Longest line read, its line feed included; a longer line ends the reading as if the output ended.
constexpr std::size_t kMaxLine = 64 * 1024;
constexpr std::string_view kOrderPortPrefix = "(Hardware Port: ";
constexpr std::string_view kOrderDeviceMark = ", Device: ";

// Calls onLine for each line until it returns true (found) or the output ends.
bool EachLine(std::string_view rest, const std::function<bool(std::string_view)>& onLine) {
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::size_t taken = end == std::string_view::npos ? rest.size() : end + 1;
    if (taken > kMaxLine) return false;
    std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end);
    rest.remove_prefix(taken);
    if (line.ends_with('\r')) line.remove_suffix(1);  // a CR before the line end belongs to it
    if (onLine(line)) return true;
  }
  return false;
}

}  // namespace

base::Result<std::vector<NetworkService>> EnabledServiceOrder() {
  auto out = exec::Output({"networksetup", "-listnetworkserviceorder"});
  if (!out) return base::Fail(base::Error::Wrap("failed to get network service order: ", out.error()));
  // Each service is two lines: "(1) NAME" ("(*) NAME" when disabled), then
  // "(Hardware Port: PORT, Device: DEVICE)".
  std::vector<NetworkService> services;
  std::string name;
  bool enabled = false;
  EachLine(*out, [&](std::string_view line) {
    if (line.starts_with(kOrderPortPrefix) && line.ends_with(')')) {
      const std::size_t mark = line.rfind(kOrderDeviceMark);
      if (mark != std::string_view::npos && enabled && !name.empty()) {
        const std::string_view device = line.substr(mark + kOrderDeviceMark.size(),
                                                     line.size() - 1 - mark - kOrderDeviceMark.size());
        const std::string_view port = line.substr(kOrderPortPrefix.size(), mark - kOrderPortPrefix.size());
        services.push_back({name, std::string(device), std::string(port)});
      }
      name.clear();
    } else if (line.starts_with('(')) {
      const std::size_t close = line.find(") ");
      if (close == std::string_view::npos) return false;
      const std::string_view marker = line.substr(1, close - 1);
      name = line.substr(close + 2);
      // The listing of all services marks a disabled one with a leading asterisk instead.
      enabled = marker != "*" && !name.starts_with('*');
    }
    return false;
  });
  return services;
}

base::Result<std::vector<NetworkService>> EnabledNetworkServices() {
  auto services = EnabledServiceOrder();
  if (!services) return base::Fail(services.error());
  std::erase_if(*services, [](const NetworkService& service) { return service.device.empty(); });
  return services;
}

base::Result<std::string> MapInterfaceToService(const std::string& bsdInterface) {
  auto services = EnabledServiceOrder();
  if (!services) return base::Fail(services.error());
  for (const auto& service : *services) {
    if (!service.device.empty() && service.device == bsdInterface) return service.name;
  }
  if (bsdInterface.starts_with("ppp") && PppInterfacesOf(*services) == PppInterfaces::kPhysical) {
    for (const auto& service : *services) {
      if (service.port == "PPPoE" && !service.device.empty()) return service.name;
    }
  }
  // A hardware port's name is no service name: another service may carry it.
  return base::Fail(fmt::format("no enabled network service for interface {}", bsdInterface));
}

PppInterfaces PppInterfacesOf(const std::vector<NetworkService>& enabledServices) {
  const bool pppoe = std::ranges::any_of(enabledServices, [](const NetworkService& s) { return s.port == "PPPoE"; });
  const bool vpn = std::ranges::any_of(enabledServices, [](const NetworkService& s) { return s.device.empty(); });
  return pppoe && !vpn ? PppInterfaces::kPhysical : PppInterfaces::kVpn;
}

base::Result<std::vector<NetworkService>> ServicesInUse() {
  auto services = EnabledNetworkServices();
  if (!services) return base::Fail(services.error());
  std::vector<NetworkService> inUse;
  for (auto& service : *services) {
    // An address answers for DHCP and hand-made configurations alike; only while the device is up.
    if (auto address = exec::Output({"ipconfig", "getifaddr", service.device});
        address && address->find_first_not_of(" \t\r\n") != std::string::npos) {
      inUse.push_back(std::move(service));
    }
  }
  return inUse;
}

}  // namespace utils
