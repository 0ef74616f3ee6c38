#pragma once
// DNS servers of the network service behind a BSD interface, through networksetup. Before the
// first change to a service the list it had is kept in the host-state record, and a service whose
// list cannot be read or recorded is not changed; a reset gives each recorded service its own list
// back and touches nothing else.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"

namespace dns_servers {

// `recorded` runs once the service's own list is in the record, before the change; not at all when
// nothing is changed. A service left as it was because its list could not be read or recorded is
// named in the log, in a message to the user and in the failure.
base::Result<void> SetMacDNSServers(const std::string& defaultInterfaceName, const std::vector<std::string>& dnsServers,
                                    const std::function<void()>& recorded = {});
// GiveBackDnsServers for a teardown; with nothing recorded it changes nothing.
base::Result<void> ResetDnsServers(const std::string& defaultInterfaceName);

// Gives every service in the host-state record its own DNS servers back, while it still has the
// ones the product set (a user who changed them meanwhile keeps the change), and drops them from
// the record. Nothing when the record holds no DNS servers; otherwise the first failure, if any
// (a service that failed stays recorded).
std::optional<base::Result<void>> GiveBackDnsServers();

// The service's DNS servers from `networksetup -getdnsservers SERVICE`: one address a line, or a
// sentence when there are none (an empty list).
base::Result<std::vector<std::string>> CurrentDnsServers(const std::string& service);

}  // namespace dns_servers
