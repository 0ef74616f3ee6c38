#pragma once
// IPv6 of the network services under the physical network: off while connected, given back
// afterwards. Before the first change to a service its own setting is kept in the host-state
// record; a reset gives each recorded service that setting back, and sets automatic configuration
// only where nothing was recorded.
#include <functional>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "wireguard/utils/HostState.h"

namespace ipv6_control {

// Off on the interface's service and on every other enabled service in use (its device up with an
// address, configured by hand or not); the result is that of the interface's own service.
// `recorded` runs once every one of those services' own settings is in the record, before the
// first change.
base::Result<void> BlockIPv6Traffic(const std::string& interfaceName, const std::function<void()>& recorded = {});
base::Result<void> ResetIPv6Traffic(const std::string& interfaceName);

// Gives every service in the host-state record its own IPv6 setting back, while IPv6 is still
// off there (a user who changed it meanwhile keeps the change), and drops it from the record.
// Nothing when the record holds no IPv6 setting; otherwise the first failure, if any.
std::optional<base::Result<void>> GiveBackIPv6();

// The service's IPv6 setting from `networksetup -getinfo SERVICE`.
base::Result<utils::IPv6Setting> CurrentIPv6(const std::string& service);

}  // namespace ipv6_control
