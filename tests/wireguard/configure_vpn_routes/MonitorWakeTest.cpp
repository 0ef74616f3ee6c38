// Which routing messages wake the network change monitor.
#include "wireguard/configure_vpn_routes/mac/MonitorWake.h"

#include <gtest/gtest.h>

namespace {

using Kind = net::RouteEvent::Kind;

TEST(WorthALook, OnlyWhatCanMoveTheTunnelsInternet) {
  const configure_vpn_routes::WatchedHost host{.tunnel = "utun4", .physical = "en0", .tunnelIndex = 9,
                                               .physicalIndex = 4, .serverHostRoute = "203.0.113.10/32"};
  const auto route = [](Kind kind, const char* destination, bool ours = false) {
    return net::RouteEvent{.kind = kind, .destination = destination, .ours = ours};
  };
  const auto on = [](Kind kind, unsigned index, const char* name = "") {
    return net::RouteEvent{.kind = kind, .interfaceIndex = index, .interfaceName = name};
  };
  const auto addressOn = [](Kind kind, unsigned index, const char* address) {
    return net::RouteEvent{.kind = kind, .interfaceIndex = index, .address = address};
  };
  const struct {
    const char* what;
    net::RouteEvent event;
    bool wakes;
  } cases[] = {
      {"configd deleted the unscoped default", route(Kind::kRouteDeleted, "default"), true},
      {"a scoped default added: a network came", route(Kind::kRouteAdded, "default"), true},
      {"an IPv6 default", route(Kind::kRouteChanged, "::/0"), true},
      {"a half of the internet flushed", route(Kind::kRouteDeleted, "128.0.0.0/1"), true},
      {"an IPv6 half", route(Kind::kRouteDeleted, "8000::/1"), true},
      {"the server's host route", route(Kind::kRouteDeleted, "203.0.113.10/32"), true},
      {"our own change", route(Kind::kRouteDeleted, "default", true), false},
      {"an exclude route", route(Kind::kRouteAdded, "198.51.100.7/32"), false},
      {"another subnet", route(Kind::kRouteAdded, "10.9.0.0/16"), false},
      {"the physical link, by index", on(Kind::kLinkChanged, 4), true},
      {"the physical link, by name", on(Kind::kLinkChanged, 0, "en0"), true},
      {"the tunnel's own link: nothing the monitor decides", on(Kind::kLinkChanged, 0, "utun4"), false},
      {"an IPv4 address of the physical interface", addressOn(Kind::kAddressDeleted, 4, "192.168.1.2/24"), true},
      {"an IPv6 address of the physical interface", addressOn(Kind::kAddressAdded, 4, "fe80::1/64"), false},
      {"the tunnel's link-local address settling", addressOn(Kind::kAddressAdded, 9, "fe80::2/64"), false},
      {"another interface's link", on(Kind::kLinkChanged, 7, "en5"), false},
      {"another interface's address", on(Kind::kAddressAdded, 7), false},
      {"a name that says another interface, whatever its index", on(Kind::kLinkChanged, 4, "en5"), false},
      {"an ARP or neighbour entry", net::RouteEvent{.kind = Kind::kOther}, false},
      {"messages the kernel dropped", net::RouteEvent{.kind = Kind::kLost}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(configure_vpn_routes::WorthALook(c.event, host), c.wakes) << c.what;
}

}  // namespace
