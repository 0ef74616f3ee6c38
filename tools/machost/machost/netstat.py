"""netstat(1) of macOS, routing-table display only (`netstat -rn [-f inet|inet6]`).

The IPv4 table is the kernel's routes plus what Linux has no place for, from the state: beside the
primary (unscoped) default route, a scoped default ("I") of every enabled service whose device is
up and has a router, in service order, and the default routes of other interfaces (another VPN's
utun, a bridge) that a test put there. The Flags and Netif columns widened with macOS 13 and 14.
"""

import sys

from . import inet, kernel, routetext, state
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
    """(destination, gateway, flags, netif, expire): the default routes first, the primary one
    leading, then the kernel's other routes."""
    routes = kernel.routes()
    primary = next((route for route in routes if route.prefix == 0), None)
    rows = [kernel_row(route, links) for route in routes]  # sorted: the primary default first
    others = [("default", extra["gateway"], extra["flags"], extra["interface"], extra.get("expire", ""))
              for extra in current.get("defaults", [])]
    primary_rows, rest = (rows[:1], rows[1:]) if primary is not None else ([], rows)
    return primary_rows + scoped_defaults(links, current, primary) + others + rest


def kernel_row(route, links):
    return (routetext.destination(route), routetext.gateway(route, links), routetext.flag_letters(route),
            route.device or "", "")


def scoped_defaults(links, current, primary):
    """A scoped default per enabled service whose device is up and has a router, in service
    order; none for the service whose router the primary default already goes through."""
    rows, seen = [], set()
    for service in current["services"]:
        device, router = service["device"], state.router_of(current, service)
        link = links.get(device)
        if not state.enabled(service) or device in seen or router is None or link is None or not link.up:
            continue
        seen.add(device)
        if primary is not None and primary.device == device and primary.gateway == inet.parse_dotted(router):
            continue
        rows.append(("default", router, "UGScIg", device, ""))
    return rows


def print_inet6(links):
    print("\nInternet6:")
    print(f"{'Destination':<39} {'Gateway':<31} {'Flags':<10} {'Netif':>8} {'Expire':>6}")
    for entry in kernel.ip("-6", "route", "show", "table", "main", parse_json=True):
        destination, device = entry["dst"], entry.get("dev", "")
        gateway = entry.get("gateway")
        if gateway and gateway.startswith("fe80:"):
            gateway += f"%{device}"
        shown_gateway = gateway or (f"link#{links[device].index}" if device in links else "link#0")
        print(f"{destination:<39} {shown_gateway:<31} {'UG' if gateway else 'U':<10} {device:>8} {'':>6}")
