#pragma once
// Reads what a Linux NETLINK_ROUTE socket delivers: route, link and address messages, as the same
// events the macOS routing socket gives. Built on Linux only.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/base/Error.h"
#include "platform/net/RouteEvent.h"

namespace net {

// One event for each netlink message in a datagram. Fails on a message or an attribute cut short.
// ours: the message's nlmsg_pid (the port of the socket whose request caused it) is ownPort.
base::Result<std::vector<RouteEvent>> ParseNetlinkMessages(std::span<const std::uint8_t> bytes, std::uint32_t ownPort);

}  // namespace net
