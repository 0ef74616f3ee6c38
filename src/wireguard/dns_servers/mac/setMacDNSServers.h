#pragma once
// DNS servers of the network service behind a BSD interface, through networksetup. A reset clears
// the list; what was set before connecting is not saved.
#include <string>
#include <vector>

#include "platform/base/Error.h"

namespace dns_servers {

base::Result<void> SetMacDNSServers(const std::string& defaultInterfaceName, const std::vector<std::string>& dnsServers);
base::Result<void> ResetDnsServers(const std::string& defaultInterfaceName);

}  // namespace dns_servers
