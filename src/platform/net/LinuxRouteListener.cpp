// A NETLINK_ROUTE socket in the groups of route, link and address changes.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <fmt/format.h>

#include "platform/base/ErrnoText.h"
#include "platform/net/LinuxRouteMessage.h"
#include "platform/net/RouteListener.h"

namespace net {

base::Result<RouteListener> RouteListener::Open() {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return base::Fail(fmt::format("route listener: socket: {}", base::ErrnoText(errno)));
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int err = errno;
    close(fd);
    return base::Fail(fmt::format("route listener: bind: {}", base::ErrnoText(err)));
  }
  return Adopt(fd);
}

base::Result<void> RouteListener::ReadWaiting(std::vector<RouteEvent>& events) {
  alignas(nlmsghdr) std::array<std::uint8_t, 32768> buffer;
  while (true) {
    const ssize_t n = recv(socket_, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {};
    // The socket's buffer overflowed and the kernel dropped messages.
    if (n < 0 && errno == ENOBUFS) {
      events.push_back({.kind = RouteEvent::Kind::kLost});
      continue;
    }
    if (n < 0) return base::Fail(fmt::format("route listener: recv: {}", base::ErrnoText(errno)));
    if (n == 0) return {};
    // A process's requests come from the port the kernel numbers with its pid.
    auto parsed = ParseNetlinkMessages(std::span(buffer.data(), static_cast<std::size_t>(n)),
                                       static_cast<std::uint32_t>(getpid()));
    if (!parsed) return base::Fail(parsed.error());
    events.insert(events.end(), parsed->begin(), parsed->end());
  }
}

}  // namespace net
