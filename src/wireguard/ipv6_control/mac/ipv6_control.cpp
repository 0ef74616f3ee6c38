#include "wireguard/ipv6_control/mac/ipv6_control.h"

#include <fmt/format.h>

#include "platform/base/Log.h"
#include "platform/exec/Exec.h"
#include "wireguard/utils/macBSDtoNW.h"

namespace ipv6_control {
namespace {

// Runs `networksetup OPTION SERVICE`; a failure reads "<what> <interface>: <error>\nOutput: <output>".
base::Result<void> SetMode(const std::string& interfaceName, const char* option, const char* what) {
  auto service = utils::MapInterfaceToService(interfaceName);
  if (!service) return base::Fail(base::Error::Wrap("failed to map interface to service: ", service.error()));
  const exec::Outcome o = exec::RunCapture({"networksetup", option, *service});
  if (o.failure) {
    return base::Fail(fmt::format("{} {}: {}\nOutput: {}", what, interfaceName, o.failure->Message(), o.out + o.err));
  }
  return {};
}

}  // namespace

base::Result<void> BlockIPv6Traffic(const std::string& interfaceName) {
  if (auto r = SetMode(interfaceName, "-setv6off", "failed to disable IPv6 on"); !r) return r;
  base::Console(fmt::format("✅ IPv6 disabled on {}\n", interfaceName));
  return {};
}

base::Result<void> ResetIPv6Traffic(const std::string& interfaceName) {
  if (auto r = SetMode(interfaceName, "-setv6automatic", "failed to reset IPv6 on"); !r) return r;
  base::Console(fmt::format("🔄 IPv6 reset to automatic on {}\n", interfaceName));
  return {};
}

}  // namespace ipv6_control
