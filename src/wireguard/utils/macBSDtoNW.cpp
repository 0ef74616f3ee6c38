#include "wireguard/utils/macBSDtoNW.h"

#include <fmt/format.h>

#include <string_view>

#include "platform/exec/Exec.h"

namespace utils {
namespace {

// Longest line read, its line feed included; a longer line ends the reading as if the output ended.
constexpr std::size_t kMaxLine = 64 * 1024;
constexpr std::string_view kPortPrefix = "Hardware Port: ";
constexpr std::string_view kDevicePrefix = "Device: ";

}  // namespace

base::Result<std::string> MapInterfaceToService(const std::string& bsdInterface) {
  auto out = exec::Output({"networksetup", "-listallhardwareports"});
  if (!out) return base::Fail(base::Error::Wrap("failed to get hardware ports: ", out.error()));

  std::string_view rest = *out;
  std::string service;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::size_t taken = end == std::string_view::npos ? rest.size() : end + 1;
    if (taken > kMaxLine) break;
    std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end);
    rest.remove_prefix(taken);
    if (line.ends_with('\r')) line.remove_suffix(1);  // a CR before the line end belongs to it

    if (line.starts_with(kPortPrefix)) {
      service = line.substr(kPortPrefix.size());
    } else if (line.starts_with(kDevicePrefix) && line.substr(kDevicePrefix.size()) == bsdInterface) {
      return service;
    }
  }
  return base::Fail(fmt::format("could not find service for interface {}", bsdInterface));
}

}  // namespace utils
