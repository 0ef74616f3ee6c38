// rtnetlink messages built with the kernel's own structs.
#include "platform/net/LinuxRouteMessage.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/net/RouteEventPrint.h"

namespace {

using net::RouteEvent;
using Kind = RouteEvent::Kind;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kOwnPort = 4242;

struct Attribute {
  unsigned short type;
  Bytes data;
};

Bytes U32(std::uint32_t v) {
  Bytes b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

// One netlink message: its header, the family header, then the attributes, each aligned.
template <typename Header>
Bytes Message(unsigned short type, unsigned short flags, std::uint32_t pid, const Header& header,
              std::initializer_list<Attribute> attributes) {
  Bytes m(NLMSG_HDRLEN + NLMSG_ALIGN(sizeof header), 0);
  std::memcpy(m.data() + NLMSG_HDRLEN, &header, sizeof header);
  for (const auto& a : attributes) {
    const rtattr rta{static_cast<unsigned short>(RTA_LENGTH(a.data.size())), a.type};
    Bytes at(RTA_SPACE(a.data.size()), 0);
    std::memcpy(at.data(), &rta, sizeof rta);
    std::memcpy(at.data() + RTA_LENGTH(0), a.data.data(), a.data.size());
    m.insert(m.end(), at.begin(), at.end());
  }
  const nlmsghdr nl{static_cast<std::uint32_t>(m.size()), type, flags, 1, pid};
  std::memcpy(m.data(), &nl, sizeof nl);
  return m;
}

rtmsg Route(unsigned char family, unsigned char dstLength, unsigned char table) {
  rtmsg r{};
  r.rtm_family = family;
  r.rtm_dst_len = dstLength;
  r.rtm_table = table;
  r.rtm_protocol = RTPROT_BOOT;
  r.rtm_type = RTN_UNICAST;
  return r;
}

ifaddrmsg Address(unsigned char family, unsigned char prefix, unsigned index) {
  return ifaddrmsg{family, prefix, 0, RT_SCOPE_UNIVERSE, index};
}

const Bytes kLinkLocalRouter = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

struct Case {
  const char* name;
  Bytes message;
  RouteEvent expected;
};

TEST(LinuxRouteMessage, EachKindOfMessage) {
  ifinfomsg link{};
  link.ifi_family = AF_UNSPEC;
  link.ifi_index = 3;
  const Case cases[] = {
      {"default route added: no destination attribute",
       Message(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, 99, Route(AF_INET, 0, RT_TABLE_MAIN),
               {{RTA_GATEWAY, {192, 168, 1, 1}}, {RTA_OIF, U32(2)}}),
       {.kind = Kind::kRouteAdded, .interfaceIndex = 2, .destination = "default", .gateway = "192.168.1.1"}},
      {"a replaced route is a change",
       Message(RTM_NEWROUTE, NLM_F_REPLACE, 99, Route(AF_INET, 16, RT_TABLE_MAIN),
               {{RTA_DST, {10, 9, 0, 0}}, {RTA_OIF, U32(1)}}),
       {.kind = Kind::kRouteChanged, .interfaceIndex = 1, .destination = "10.9.0.0/16"}},
      {"deleted from a table past 255, named only by its attribute",
       Message(RTM_DELROUTE, 0, 99, Route(AF_INET, 1, RT_TABLE_COMPAT),
               {{RTA_DST, {0, 0, 0, 0}}, {RTA_TABLE, U32(1000)}, {RTA_OIF, U32(5)}}),
       {.kind = Kind::kRouteDeleted, .interfaceIndex = 5, .destination = "0.0.0.0/1", .scoped = true}},
      {"our IPv6 half through a link-local router",
       Message(RTM_NEWROUTE, 0, kOwnPort, Route(AF_INET6, 1, RT_TABLE_MAIN),
               {{RTA_DST, Bytes(16, 0)}, {RTA_GATEWAY, kLinkLocalRouter}, {RTA_OIF, U32(4)}}),
       {.kind = Kind::kRouteAdded, .interfaceIndex = 4, .destination = "::/1", .gateway = "fe80::1", .ours = true}},
      {"a route of another family has no destination",
       Message(RTM_NEWROUTE, 0, 99, Route(AF_BRIDGE, 0, RT_TABLE_MAIN), {{RTA_OIF, U32(4)}}),
       {.kind = Kind::kRouteAdded, .interfaceIndex = 4}},
      {"a new link with its name", Message(RTM_NEWLINK, 0, 0, link, {{IFLA_IFNAME, {'v', 'e', 't', 'h', '0', 0}}}),
       {.kind = Kind::kLinkChanged, .interfaceIndex = 3, .interfaceName = "veth0"}},
      {"a link gone", Message(RTM_DELLINK, 0, 0, link, {}), {.kind = Kind::kLinkChanged, .interfaceIndex = 3}},
      {"a point-to-point address: the local one, not the peer",
       Message(RTM_NEWADDR, 0, 0, Address(AF_INET, 32, 7), {{IFA_ADDRESS, {10, 0, 0, 2}}, {IFA_LOCAL, {10, 0, 0, 1}}}),
       {.kind = Kind::kAddressAdded, .interfaceIndex = 7, .address = "10.0.0.1/32"}},
      {"an IPv6 address deleted",
       Message(RTM_DELADDR, 0, 0, Address(AF_INET6, 64, 7),
               {{IFA_ADDRESS, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}}}),
       {.kind = Kind::kAddressDeleted, .interfaceIndex = 7, .address = "2001:db8::5/64"}},
      {"a neighbour entry is other", Message(RTM_NEWNEIGH, 0, 0, Address(AF_INET, 0, 7), {}), {.kind = Kind::kOther}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto events = net::ParseNetlinkMessages(c.message, kOwnPort);
    ASSERT_TRUE(events) << events.error().Message();
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(events->front(), c.expected);
  }
}

TEST(LinuxRouteMessage, EveryMessageOfADatagram) {
  ifinfomsg link{};
  link.ifi_index = 2;
  // An odd-sized attribute makes the first message end on its padding.
  Bytes datagram = Message(RTM_NEWLINK, 0, 0, link, {{IFLA_IFNAME, {'e', 't', 'h', '0', 0}}});
  const Bytes route = Message(RTM_DELROUTE, 0, 0, Route(AF_INET, 8, RT_TABLE_MAIN), {{RTA_DST, {10, 0, 0, 0}}});
  datagram.insert(datagram.end(), route.begin(), route.end());
  const auto events = net::ParseNetlinkMessages(datagram, kOwnPort);
  ASSERT_TRUE(events) << events.error().Message();
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].interfaceName, "eth0");
  EXPECT_EQ((*events)[1].kind, Kind::kRouteDeleted);
  EXPECT_EQ((*events)[1].destination, "10.0.0.0/8");
}

TEST(LinuxRouteMessage, MalformedMessagesAreErrors) {
  const Bytes whole = Message(RTM_NEWROUTE, 0, 0, Route(AF_INET, 16, RT_TABLE_MAIN), {{RTA_DST, {10, 9, 0, 0}}});
  Bytes cut = whole;
  cut.resize(cut.size() - 4);
  Bytes attributePastEnd = whole;
  attributePastEnd[NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(rtmsg))] = 40;  // rta_len
  Bytes headerCut = whole;
  headerCut.resize(NLMSG_HDRLEN + 4);
  headerCut[0] = std::uint8_t(headerCut.size());  // nlmsg_len
  const struct {
    const char* name;
    Bytes datagram;
  } cases[] = {
      {"fewer bytes than its length", cut},
      {"an attribute past the message", attributePastEnd},
      {"a route header cut short", headerCut},
      {"less than a netlink header", Bytes(8, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(net::ParseNetlinkMessages(c.datagram, kOwnPort));
  }
}

}  // namespace
