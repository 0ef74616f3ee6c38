#include "wireguard/dns_servers/mac/setMacDNSServers.h"

#include <fmt/format.h>

#include "platform/base/Log.h"
#include "platform/exec/Exec.h"
#include "wireguard/utils/SendMessage.h"
#include "wireguard/utils/macBSDtoNW.h"

namespace dns_servers {
namespace {

// Runs `networksetup -setdnsservers SERVICE SERVERS...`; a failure reads "<what>: <error>\nOutput: <output>".
base::Result<void> SetOnService(const std::string& interfaceName, const std::vector<std::string>& servers,
                                const char* what) {
  auto service = utils::MapInterfaceToService(interfaceName);
  if (!service) return base::Fail(base::Error::Wrap("failed to map interface to service: ", service.error()));
  exec::Argv argv = {"networksetup", "-setdnsservers", *service};
  argv.insert(argv.end(), servers.begin(), servers.end());
  const exec::Outcome o = exec::RunCapture(argv);
  if (o.failure) return base::Fail(fmt::format("{}: {}\nOutput: {}", what, o.failure->Message(), o.out + o.err));
  return {};
}

}  // namespace

base::Result<void> SetMacDNSServers(const std::string& defaultInterfaceName, const std::vector<std::string>& dnsServers) {
  if (dnsServers.empty()) {
    base::Log("No DNS servers provided, skipping DNS setup.");
    return {};
  }
  if (auto r = SetOnService(defaultInterfaceName, dnsServers, "failed to set DNS"); !r) return r;
  base::Logf("DNS successfully set globally: {}", defaultInterfaceName);
  utils::SendMessage("from mac: DNS successfully set globally");
  return {};
}

base::Result<void> ResetDnsServers(const std::string& defaultInterfaceName) {
  if (auto r = SetOnService(defaultInterfaceName, {"empty"}, "failed to reset DNS"); !r) return r;
  base::Logf("DNS successfully reset for interface: {}", defaultInterfaceName);
  return {};
}

}  // namespace dns_servers
