// The routing socket: every route, link and address change of the host, one message per read.
#include <net/if.h>
#include <net/if_dl.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fmt/format.h>

#include "platform/base/Descriptors.h"
#include "platform/base/ErrnoText.h"
#include "platform/net/RouteListener.h"
#include "platform/net/RouteMessage.h"

namespace net {
namespace {

// The portable parser's constants and layouts are the Mac's own.
static_assert(xnu::kRtmVersion == RTM_VERSION);
static_assert(xnu::kRtmAdd == RTM_ADD && xnu::kRtmDelete == RTM_DELETE && xnu::kRtmChange == RTM_CHANGE);
static_assert(xnu::kRtmResolve == RTM_RESOLVE && xnu::kRtmNewAddr == RTM_NEWADDR);
static_assert(xnu::kRtmDelAddr == RTM_DELADDR && xnu::kRtmIfInfo == RTM_IFINFO);
static_assert(xnu::kRtaDst == RTA_DST && xnu::kRtaGateway == RTA_GATEWAY && xnu::kRtaNetmask == RTA_NETMASK);
static_assert(xnu::kRtaGenmask == RTA_GENMASK && xnu::kRtaIfp == RTA_IFP && xnu::kRtaIfa == RTA_IFA);
static_assert(xnu::kRtaAuthor == RTA_AUTHOR && xnu::kRtaBrd == RTA_BRD && xnu::kRtaxMax == RTAX_MAX);
static_assert(xnu::kRtfIfScope == RTF_IFSCOPE);
static_assert(xnu::kAfInet == AF_INET && xnu::kAfLink == AF_LINK && xnu::kAfInet6 == AF_INET6);
static_assert(xnu::kRtMsghdrSize == sizeof(rt_msghdr));
static_assert(xnu::kRtmIndexOffset == offsetof(rt_msghdr, rtm_index));
static_assert(xnu::kRtmFlagsOffset == offsetof(rt_msghdr, rtm_flags));
static_assert(xnu::kRtmAddrsOffset == offsetof(rt_msghdr, rtm_addrs));
static_assert(xnu::kRtmPidOffset == offsetof(rt_msghdr, rtm_pid));
static_assert(xnu::kRtmErrnoOffset == offsetof(rt_msghdr, rtm_errno));
static_assert(xnu::kIfMsghdrSize == sizeof(if_msghdr));
static_assert(xnu::kIfmAddrsOffset == offsetof(if_msghdr, ifm_addrs));
static_assert(xnu::kIfmIndexOffset == offsetof(if_msghdr, ifm_index));
static_assert(xnu::kIfaMsghdrSize == sizeof(ifa_msghdr));
static_assert(xnu::kIfamAddrsOffset == offsetof(ifa_msghdr, ifam_addrs));
static_assert(xnu::kIfamIndexOffset == offsetof(ifa_msghdr, ifam_index));
static_assert(xnu::kSinAddrOffset == offsetof(sockaddr_in, sin_addr));
static_assert(xnu::kSin6AddrOffset == offsetof(sockaddr_in6, sin6_addr));
static_assert(xnu::kSdlIndexOffset == offsetof(sockaddr_dl, sdl_index));
static_assert(xnu::kSdlNlenOffset == offsetof(sockaddr_dl, sdl_nlen));
static_assert(xnu::kSdlDataOffset == offsetof(sockaddr_dl, sdl_data));

}  // namespace

// Listening only: SO_USELOOPBACK, which concerns the messages a socket writes itself, does not matter.
base::Result<RouteListener> RouteListener::Open() {
  const int fd = base::OpenSocket(PF_ROUTE, SOCK_RAW, AF_UNSPEC);
  if (fd < 0) return base::Fail(fmt::format("route listener: socket: {}", base::ErrnoText(errno)));
  if (!base::SetNonBlocking(fd)) {
    const int err = errno;
    close(fd);
    return base::Fail(fmt::format("route listener: {}", base::ErrnoText(err)));
  }
  return Adopt(fd);
}

base::Result<void> RouteListener::ReadWaiting(std::vector<RouteEvent>& events) {
  // A message is its header and at most eight sockaddrs of at most 255 bytes each.
  std::array<std::uint8_t, 4096> buffer;
  while (true) {
    const ssize_t n = read(socket_, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {};
    if (n < 0 && errno == ENOBUFS) {
      events.push_back({.kind = RouteEvent::Kind::kLost});
      continue;
    }
    if (n < 0) return base::Fail(fmt::format("route listener: read: {}", base::ErrnoText(errno)));
    if (n == 0) return {};
    auto event = ParseRouteMessage(std::span(buffer.data(), static_cast<std::size_t>(n)), getpid());
    if (!event) return base::Fail(event.error());
    events.push_back(std::move(*event));
  }
}

}  // namespace net
