// macOS routing-socket messages laid out by hand from xnu's structs, little-endian as on both Macs.
#include "platform/net/RouteMessage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/net/RouteEventPrint.h"

namespace {

using net::RouteEvent;
using Kind = RouteEvent::Kind;
using Bytes = std::vector<std::uint8_t>;
namespace xnu = net::xnu;

constexpr int kOwnPid = 4242;
constexpr int kOtherPid = 321;

void U16(Bytes& b, unsigned v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
void U32(Bytes& b, std::uint32_t v) {
  U16(b, v & 0xffff);
  U16(b, v >> 16);
}

// sockaddrs as the kernel writes them, each padded to 4 bytes (a zero length takes 4).
Bytes Sockaddr(Bytes sa) {
  const std::size_t padded = sa.empty() || sa[0] == 0 ? 4 : (sa[0] + 3) / 4 * 4;
  sa.resize(padded, 0);
  return sa;
}
Bytes Inet(std::initializer_list<std::uint8_t> address) {
  Bytes sa = {16, xnu::kAfInet, 0, 0};
  sa.insert(sa.end(), address);
  sa.resize(16, 0);
  return sa;
}
Bytes Inet6(std::initializer_list<std::uint8_t> address) {
  Bytes sa = {28, xnu::kAfInet6, 0, 0, 0, 0, 0, 0};
  sa.insert(sa.end(), address);
  sa.resize(28, 0);
  return sa;
}
Bytes Link(unsigned index, const std::string& name) {
  Bytes sa = {20, xnu::kAfLink};
  U16(sa, index);
  sa.insert(sa.end(), {6 /* IFT_ETHER */, std::uint8_t(name.size()), 0, 0});
  sa.insert(sa.end(), name.begin(), name.end());
  sa.resize(20, 0);
  return sa;
}
// A netmask cut after its last non-zero byte, family unset, as the routing table keeps it.
Bytes Mask(Bytes sa) {
  sa.insert(sa.begin(), std::uint8_t(sa.size() + 1));
  return sa;
}

void Append(Bytes& message, std::initializer_list<Bytes> sockaddrs) {
  for (const Bytes& sa : sockaddrs) {
    const Bytes padded = Sockaddr(sa);
    message.insert(message.end(), padded.begin(), padded.end());
  }
  message[0] = std::uint8_t(message.size());
  message[1] = std::uint8_t(message.size() >> 8);
}

struct RouteHeader {
  std::uint8_t type;
  unsigned index = 0;
  int flags = 0x1;  // RTF_UP
  int addrs = 0;
  int pid = kOtherPid;
  int error = 0;
  std::uint8_t version = xnu::kRtmVersion;
};

Bytes Route(const RouteHeader& h, std::initializer_list<Bytes> sockaddrs) {
  Bytes m = {0, 0, h.version, h.type};
  U16(m, h.index);
  U16(m, 0);  // padding before rtm_flags
  for (int field : {h.flags, h.addrs, h.pid, /*seq*/ 7, h.error, /*use*/ 0, /*inits*/ 0}) U32(m, std::uint32_t(field));
  for (int i = 0; i < 14; ++i) U32(m, 0);  // rt_metrics
  EXPECT_EQ(m.size(), xnu::kRtMsghdrSize);
  Append(m, sockaddrs);
  return m;
}

// if_msghdr (kind RTM_IFINFO) or ifa_msghdr (RTM_NEWADDR, RTM_DELADDR): the same first 14 bytes.
Bytes Interface(std::uint8_t type, unsigned index, int addrs, std::initializer_list<Bytes> sockaddrs) {
  Bytes m = {0, 0, xnu::kRtmVersion, type};
  U32(m, std::uint32_t(addrs));
  U32(m, 0x8863);  // flags
  U16(m, index);
  m.resize(type == xnu::kRtmIfInfo ? xnu::kIfMsghdrSize : xnu::kIfaMsghdrSize, 0);
  Append(m, sockaddrs);
  return m;
}

constexpr int kDstGwMask = xnu::kRtaDst | xnu::kRtaGateway | xnu::kRtaNetmask;

struct Case {
  const char* name;
  Bytes message;
  RouteEvent expected;
};

TEST(RouteMessage, EachKindOfMessage) {
  const Case cases[] = {
      {"default route added through a router; a netmask of length 0 takes 4 bytes",
       Route({.type = xnu::kRtmAdd, .index = 4, .flags = 0x803, .addrs = kDstGwMask | xnu::kRtaIfp},
             {Inet({0, 0, 0, 0}), Inet({192, 168, 1, 1}), Bytes{0}, Link(4, "en0")}),
       {.kind = Kind::kRouteAdded, .interfaceIndex = 4, .interfaceName = "en0", .destination = "default",
        .gateway = "192.168.1.1"}},
      {"our half of the default deleted through a link gateway; the index from the link address",
       Route({.type = xnu::kRtmDelete, .index = 0, .addrs = kDstGwMask | xnu::kRtaIfp, .pid = kOwnPid},
             {Inet({0, 0, 0, 0}), Link(12, "utun4"), Mask({0, 0, 0, 0x80}), Link(12, "utun4")}),
       {.kind = Kind::kRouteDeleted, .interfaceIndex = 12, .interfaceName = "utun4", .destination = "0.0.0.0/1",
        .ours = true}},
      {"a scoped route changed",
       Route({.type = xnu::kRtmChange, .index = 7, .flags = 0x1000803, .addrs = kDstGwMask},
             {Inet({10, 9, 0, 0}), Inet({10, 9, 0, 1}), Mask({0, 0, 0, 255, 255})}),
       {.kind = Kind::kRouteChanged, .interfaceIndex = 7, .destination = "10.9.0.0/16", .gateway = "10.9.0.1",
        .scoped = true}},
      {"IPv6 half through a link-local router: the scope the kernel embeds is dropped",
       Route({.type = xnu::kRtmAdd, .index = 5, .addrs = kDstGwMask},
             {Inet6({}), Inet6({0xfe, 0x80, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
              Mask({30, 0, 0, 0, 0, 0, 0, 0x80})}),
       {.kind = Kind::kRouteAdded, .interfaceIndex = 5, .destination = "::/1", .gateway = "fe80::1"}},
      {"a host route has no netmask",
       Route({.type = xnu::kRtmAdd, .index = 4, .addrs = xnu::kRtaDst | xnu::kRtaGateway},
             {Inet({192, 168, 1, 1}), Link(4, "en0")}),
       {.kind = Kind::kRouteAdded, .interfaceIndex = 4, .interfaceName = "en0", .destination = "192.168.1.1/32"}},
      {"an add the kernel refused (EEXIST) changed nothing",
       Route({.type = xnu::kRtmAdd, .index = 4, .addrs = kDstGwMask, .error = 17},
             {Inet({0, 0, 0, 0}), Inet({192, 168, 1, 1}), Bytes{0}}),
       {.kind = Kind::kOther, .interfaceIndex = 4, .destination = "default", .gateway = "192.168.1.1"}},
      {"a link's flags changed", Interface(xnu::kRtmIfInfo, 6, 0, {}),
       {.kind = Kind::kLinkChanged, .interfaceIndex = 6}},
      {"an IPv4 address added, with its broadcast address last",
       Interface(xnu::kRtmNewAddr, 4, xnu::kRtaNetmask | xnu::kRtaIfp | xnu::kRtaIfa | xnu::kRtaBrd,
                 {Mask({0, 0, 0, 255, 255, 255}), Link(4, "en0"), Inet({192, 168, 1, 5}), Inet({192, 168, 1, 255})}),
       {.kind = Kind::kAddressAdded, .interfaceIndex = 4, .interfaceName = "en0", .address = "192.168.1.5/24"}},
      {"an IPv6 address deleted",
       Interface(xnu::kRtmDelAddr, 9, xnu::kRtaNetmask | xnu::kRtaIfp | xnu::kRtaIfa,
                 {Mask({30, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), Link(9, "utun2"),
                  Inet6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5})}),
       {.kind = Kind::kAddressDeleted, .interfaceIndex = 9, .interfaceName = "utun2", .address = "2001:db8::5/64"}},
      {"a type it does not know (RTM_NEWMADDR) is other", Interface(0xf, 4, 0, {}), {.kind = Kind::kOther}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto event = net::ParseRouteMessage(c.message, kOwnPid);
    ASSERT_TRUE(event) << event.error().Message();
    EXPECT_EQ(*event, c.expected);
  }
}

TEST(RouteMessage, ReadsOnlyTheFirstMessage) {
  Bytes two = Route({.type = xnu::kRtmAdd, .index = 3, .addrs = xnu::kRtaDst}, {Inet({10, 0, 0, 1})});
  const Bytes second = Interface(xnu::kRtmIfInfo, 6, 0, {});
  two.insert(two.end(), second.begin(), second.end());
  const auto event = net::ParseRouteMessage(two, kOwnPid);
  ASSERT_TRUE(event) << event.error().Message();
  EXPECT_EQ(event->kind, Kind::kRouteAdded);
  EXPECT_EQ(event->destination, "10.0.0.1/32");
}

TEST(RouteMessage, MalformedMessagesAreErrors) {
  const Bytes whole = Route({.type = xnu::kRtmAdd, .addrs = kDstGwMask},
                            {Inet({0, 0, 0, 0}), Inet({192, 168, 1, 1}), Bytes{0}});
  Bytes cut = whole;
  cut.resize(cut.size() - 4);
  Bytes shortHeader = whole;
  shortHeader.resize(60);
  shortHeader[0] = 60;
  // The length covers only two of the three sockaddrs the bits name.
  Bytes missingSockaddr = whole;
  missingSockaddr.resize(missingSockaddr.size() - 4);
  missingSockaddr[0] = std::uint8_t(missingSockaddr.size());
  // A sockaddr whose length runs past the message.
  Bytes longSockaddr = whole;
  longSockaddr[xnu::kRtMsghdrSize + 16] = 40;
  const struct {
    const char* name;
    Bytes message;
  } cases[] = {
      {"fewer bytes than its length", cut},
      {"shorter than its header", shortHeader},
      {"a named sockaddr missing", missingSockaddr},
      {"a sockaddr past the end", longSockaddr},
      {"version 4", Route({.type = xnu::kRtmAdd, .version = 4}, {})},
      {"less than a length and a type", Bytes{92, 0, 5}},
      {"a length below 4", Bytes{2, 0, 5, xnu::kRtmAdd}},
      {"an address message cut inside its header", Bytes{12, 0, 5, xnu::kRtmNewAddr, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(net::ParseRouteMessage(c.message, kOwnPid));
  }
}

TEST(RouteEventText, PrefixesClearTheirHostBits) {
  const Bytes v4 = {10, 9, 3, 4};
  const Bytes v6 = {0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(net::PrefixText(v4, 16), "10.9.0.0/16");
  EXPECT_EQ(net::PrefixText(v4, 32), "10.9.3.4/32");
  EXPECT_EQ(net::PrefixText(v4, 0), "default");
  EXPECT_EQ(net::PrefixText(v6, 1), "8000::/1");
  EXPECT_EQ(net::PrefixText(v6, 12), "fff0::/12");
  EXPECT_EQ(net::AddressText(v6), "ffff::1");
}

}  // namespace
