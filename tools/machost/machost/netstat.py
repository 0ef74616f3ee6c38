"""netstat(1) of macOS, routing-table display only (`netstat -rn [-f inet|inet6]`).

The IPv4 table is the kernel's unscoped and scoped routes (kernel.all_routes) plus, after the
default routes, those of other interfaces (another VPN's utun, a bridge) that a test put in the
state. The Flags and Netif columns widened with macOS 13 and 14.
"""

import sys

from . import kernel, routetext, state
from .session import fail, unsupported

USAGE = "usage: netstat [-rn] [-f address_family]"


def main(argv, _session):
    show_routes, family = parse(argv[1:])
    if not show_routes:
        unsupported("netstat", "a display other than the routing table (-r)")
    links = {link.name: link for link in kernel.links()}
    current = state.read()
    print("Routing tables")
    if family in (None, "inet"):
        print_inet(links, current)
    if family in (None, "inet6"):
        print_inet6(links)
    return 0


def parse(arguments):
    """(-r given, family or None), getopt-style: "-rn", "-r -n", "-rnf inet", "-f inet"."""
    show_routes, family = False, None
    index = 0
    while index < len(arguments):
        word = arguments[index]
        if not word.startswith("-") or word == "-":
            fail(1, USAGE)
        letters = word[1:]
        for position, letter in enumerate(letters):
            if letter == "r":
                show_routes = True
            elif letter in "nW":
                continue
            elif letter == "f":
                value = letters[position + 1:]
                if not value:
                    index += 1
                    if index == len(arguments):
                        sys.stderr.write("netstat: option requires an argument -- f\n")
                        fail(1, USAGE)
                    value = arguments[index]
                if value not in ("inet", "inet6"):
                    fail(1, f"netstat: {value}: unknown address family")
                family = value
                break
            else:
                unsupported("netstat", f"option -{letter}")
        index += 1
    return show_routes, family


# Width of the Flags column by release; Netif is right-aligned in 8 after it. 12 is from macOS
# 11.3 and 12 samples, 13 from a 13.4.1 sample; 14 is best known (from 14's IPv6 table).
FLAGS_WIDTH = {12: 10, 13: 13, 14: 17}


def print_inet(links, current):
    flags_width = FLAGS_WIDTH[state.macos(current)]
    print("\nInternet:")
    print(f"{'Destination':<18} {'Gateway':<18} {'Flags':<{flags_width}}{'Netif':>8} {'Expire':>6}")
    for destination, gateway, flags, netif, expire in inet_rows(links, current):
        print(f"{destination:<18} {gateway:<18} {flags:<{flags_width}}{netif:>8} {expire:>6}")


def inet_rows(links, current):
    """(destination, gateway, flags, netif, expire): the default routes first (the unscoped one
    leading, then the scoped ones), then the other interfaces' defaults, then the other routes."""
    rows = [kernel_row(route, links) for route in kernel.all_routes(links)]
    defaults = sum(1 for row in rows if row[0] == "default")  # sorted: the defaults lead
    others = [("default", extra["gateway"], extra["flags"], extra["interface"], extra.get("expire", ""))
              for extra in current.get("defaults", [])]
    return rows[:defaults] + others + rows[defaults:]


def kernel_row(route, links):
    return (routetext.destination(route), routetext.gateway(route, links), routetext.flag_letters(route),
            route.device or "", "")


def print_inet6(links):
    print("\nInternet6:")
    print(f"{'Destination':<39} {'Gateway':<31} {'Flags':<10} {'Netif':>8} {'Expire':>6}")
    for route in kernel.routes6():
        destination = {0: "default", 128: str(route.destination.network_address)}.get(
            route.destination.prefixlen, str(route.destination))
        gateway, flags = inet6_gateway(route, links)
        print(f"{destination:<39} {gateway:<31} {flags:<10} {route.device or '':>8} {'':>6}")


def inet6_gateway(route, links):
    """(gateway, flags). A route that `route add -inet6 ... -interface IF` made shows the interface's
    link-layer address and UScg, as its IPv4 counterpart (best known)."""
    if route.gateway:
        return route.gateway + (f"%{route.device}" if route.gateway.startswith("fe80:") else ""), "UG"
    link = links.get(route.device)
    if link is None:
        return "link#0", "U"
    if not route.kernel and route.destination.prefixlen != 128:
        return routetext.link_address(link), "UScg"
    return f"link#{link.index}", "U"
