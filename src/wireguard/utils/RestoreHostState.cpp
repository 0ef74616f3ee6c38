#include "wireguard/utils/RestoreHostState.h"

#include "platform/base/Log.h"
#include "split-tunneling/mac/macSplitTunneling.h"
#include "wireguard/dns_servers/mac/setMacDNSServers.h"
#include "wireguard/ipv6_control/mac/ipv6_control.h"

namespace utils {

base::Result<void> RestoreHostState() {
  (void)split_tunneling::ResetSplitTunneling();
  base::Result<void> outcome;
  for (const auto& given : {dns_servers::GiveBackDnsServers(), ipv6_control::GiveBackIPv6()}) {
    if (given && !*given && outcome) outcome = *given;
  }
  if (outcome) base::Log("host state given back");
  return outcome;
}

}  // namespace utils
