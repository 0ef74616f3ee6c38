#include "wireguard/utils/ip_storage.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace utils {
namespace {

std::shared_mutex ipStorageMux;
IPList activeIPs;
IPList inactiveIPs;  // kept as the user interface sent it; nothing reads it back
std::string splitTunnelingOptionValue;

}  // namespace

void SetActiveIPs(std::vector<std::string> ips) {
  auto list = std::make_shared<const std::vector<std::string>>(std::move(ips));
  std::unique_lock lock(ipStorageMux);
  activeIPs = std::move(list);
}

void SetInactiveIPs(std::vector<std::string> ips) {
  auto list = std::make_shared<const std::vector<std::string>>(std::move(ips));
  std::unique_lock lock(ipStorageMux);
  inactiveIPs = std::move(list);
}

void SetSplitTunnelingOption(std::string option) {
  std::unique_lock lock(ipStorageMux);
  splitTunnelingOptionValue = std::move(option);
}

IPList GetActiveIPs() {
  std::shared_lock lock(ipStorageMux);
  return activeIPs;
}

std::string GetSplitTunnelingOption() {
  std::shared_lock lock(ipStorageMux);
  return splitTunnelingOptionValue;
}

}  // namespace utils
