#include "platform/net/LinuxRouteMessage.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <utility>

namespace net {
namespace {

using Bytes = std::span<const std::uint8_t>;

// A datagram's buffer need not be aligned for the kernel's structs: they are copied out.
template <typename T>
T Read(Bytes bytes) {
  T value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

class Attributes {
 public:
  static base::Result<Attributes> Split(Bytes area) {
    Attributes attributes;
    while (area.size() >= sizeof(rtattr)) {
      const auto attribute = Read<rtattr>(area);
      if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > area.size()) {
        return base::Fail("netlink message: attribute cut short");
      }
      attributes.list_.push_back({attribute.rta_type, area.subspan(RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0))});
      area = area.subspan(std::min<std::size_t>(RTA_ALIGN(attribute.rta_len), area.size()));
    }
    return attributes;
  }

  // The attribute's payload when it is there, with exactly this size unless size is 0.
  std::optional<Bytes> Find(unsigned short type, std::size_t size = 0) const {
    const auto it = std::find_if(list_.begin(), list_.end(), [&](const auto& a) { return a.first == type; });
    if (it == list_.end() || (size != 0 && it->second.size() != size)) return std::nullopt;
    return it->second;
  }

 private:
  std::vector<std::pair<unsigned short, Bytes>> list_;
};

// The family header of the message's type, then its attributes.
template <typename Header>
base::Result<std::pair<Header, Attributes>> Split(Bytes payload) {
  if (payload.size() < sizeof(Header)) return base::Fail("netlink message: header cut short");
  const std::size_t start = std::min<std::size_t>(NLMSG_ALIGN(sizeof(Header)), payload.size());
  auto attributes = Attributes::Split(payload.subspan(start));
  if (!attributes) return base::Fail(attributes.error());
  return std::pair{Read<Header>(payload), std::move(*attributes)};
}

std::size_t AddressSize(unsigned family) { return family == AF_INET ? 4 : family == AF_INET6 ? 16 : 0; }

std::uint32_t U32(const std::optional<Bytes>& attribute) { return attribute ? Read<std::uint32_t>(*attribute) : 0; }

base::Result<void> ReadRoute(const nlmsghdr& header, Bytes payload, RouteEvent& event) {
  auto split = Split<rtmsg>(payload);
  if (!split) return base::Fail(split.error());
  const auto& [route, attributes] = *split;
  if (header.nlmsg_type == RTM_DELROUTE) {
    event.kind = RouteEvent::Kind::kRouteDeleted;
  } else {
    const bool replaced = (header.nlmsg_flags & NLM_F_REPLACE) != 0;
    event.kind = replaced ? RouteEvent::Kind::kRouteChanged : RouteEvent::Kind::kRouteAdded;
  }
  if (const std::size_t size = AddressSize(route.rtm_family); size > 0) {
    // No destination attribute: the default route.
    const std::array<std::uint8_t, 16> zeros{};
    const Bytes destination = attributes.Find(RTA_DST, size).value_or(Bytes(zeros.data(), size));
    event.destination = PrefixText(destination, route.rtm_dst_len);
    if (const auto gateway = attributes.Find(RTA_GATEWAY, size)) event.gateway = AddressText(*gateway);
  }
  event.interfaceIndex = U32(attributes.Find(RTA_OIF, 4));
  // Tables past 255 are only in the attribute.
  const auto table = attributes.Find(RTA_TABLE, 4);
  event.scoped = (table ? U32(table) : route.rtm_table) != RT_TABLE_MAIN;
  return {};
}

base::Result<void> ReadLink(const nlmsghdr&, Bytes payload, RouteEvent& event) {
  auto split = Split<ifinfomsg>(payload);
  if (!split) return base::Fail(split.error());
  const auto& [link, attributes] = *split;
  event.kind = RouteEvent::Kind::kLinkChanged;
  event.interfaceIndex = static_cast<unsigned>(link.ifi_index);
  if (const auto name = attributes.Find(IFLA_IFNAME)) {
    event.interfaceName.assign(name->begin(), std::find(name->begin(), name->end(), 0));
  }
  return {};
}

base::Result<void> ReadAddress(const nlmsghdr& header, Bytes payload, RouteEvent& event) {
  auto split = Split<ifaddrmsg>(payload);
  if (!split) return base::Fail(split.error());
  const auto& [address, attributes] = *split;
  event.kind = header.nlmsg_type == RTM_NEWADDR ? RouteEvent::Kind::kAddressAdded : RouteEvent::Kind::kAddressDeleted;
  event.interfaceIndex = address.ifa_index;
  const std::size_t size = AddressSize(address.ifa_family);
  // On a point-to-point link IFA_ADDRESS is the peer's; IFA_LOCAL is the interface's own.
  auto own = attributes.Find(IFA_LOCAL, size);
  if (!own) own = attributes.Find(IFA_ADDRESS, size);
  if (size > 0 && own) event.address = fmt::format("{}/{}", AddressText(*own), address.ifa_prefixlen);
  return {};
}

base::Result<RouteEvent> ParseOne(const nlmsghdr& header, Bytes payload, std::uint32_t ownPort) {
  RouteEvent event;
  event.ours = header.nlmsg_pid == ownPort;
  base::Result<void> read;
  switch (header.nlmsg_type) {
    case RTM_NEWROUTE:
    case RTM_DELROUTE: read = ReadRoute(header, payload, event); break;
    case RTM_NEWLINK:
    case RTM_DELLINK: read = ReadLink(header, payload, event); break;
    case RTM_NEWADDR:
    case RTM_DELADDR: read = ReadAddress(header, payload, event); break;
    default: break;
  }
  if (!read) return base::Fail(read.error());
  return event;
}

}  // namespace

base::Result<std::vector<RouteEvent>> ParseNetlinkMessages(Bytes bytes, std::uint32_t ownPort) {
  std::vector<RouteEvent> events;
  while (!bytes.empty()) {
    if (bytes.size() < sizeof(nlmsghdr)) return base::Fail("netlink message: cut short");
    const auto header = Read<nlmsghdr>(bytes);
    if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > bytes.size()) {
      return base::Fail(fmt::format("netlink message: length {} of {} bytes", header.nlmsg_len, bytes.size()));
    }
    auto event = ParseOne(header, bytes.subspan(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN), ownPort);
    if (!event) return base::Fail(event.error());
    events.push_back(std::move(*event));
    bytes = bytes.subspan(std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), bytes.size()));
  }
  return events;
}

}  // namespace net
