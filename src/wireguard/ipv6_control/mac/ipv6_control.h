#pragma once
// IPv6 of the network services under the physical network: off while connected, given back
// afterwards. Before the first change to a service its own setting is kept in the host-state
// record, and a service whose setting cannot be read or recorded is not changed; a reset gives each
// recorded service that setting back and touches nothing else.
#include <functional>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "wireguard/utils/HostState.h"

namespace ipv6_control {

// Off on the interface's service and on every other enabled service in use (its device up with an
// address, configured by hand or not), each one whose own setting is in the record; the result is
// that of the interface's own service. A service left on because its setting could not be read or
// recorded is named in the log and in a message to the user. `recorded` runs once the settings of
// every service to be changed are in the record, before the first change; not at all when none is.
base::Result<void> BlockIPv6Traffic(const std::string& interfaceName, const std::function<void()>& recorded = {});
// GiveBackIPv6 for a teardown; with nothing recorded it changes nothing.
base::Result<void> ResetIPv6Traffic(const std::string& interfaceName);

// Gives every service in the host-state record its own IPv6 setting back, while IPv6 is still
// off there (a user who changed it meanwhile keeps the change), and drops it from the record.
// Nothing when the record holds no IPv6 setting; otherwise the first failure, if any.
std::optional<base::Result<void>> GiveBackIPv6();

// The service's IPv6 setting from `networksetup -getinfo SERVICE`.
base::Result<utils::IPv6Setting> CurrentIPv6(const std::string& service);

}  // namespace ipv6_control
