"""netstat(1) of macOS, routing-table display only (`netstat -rn [-f inet|inet6]`)."""

import sys

from . import kernel, routetext
from .session import fail, unsupported

USAGE = "usage: netstat [-rn] [-f address_family]"


def main(argv, _session):
    show_routes, family = parse(argv[1:])
    if not show_routes:
        unsupported("netstat", "a display other than the routing table (-r)")
    links = {link.name: link for link in kernel.links()}
    print("Routing tables")
    if family in (None, "inet"):
        print_inet(links)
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


def print_inet(links):
    print("\nInternet:")
    print(f"{'Destination':<18} {'Gateway':<18} {'Flags':<10} {'Netif':>7} {'Expire':>6}")
    for route in kernel.routes():
        print(f"{routetext.destination(route):<18} {routetext.gateway(route, links):<18} "
              f"{routetext.flag_letters(route):<10} {route.device or '':>7} {'':>6}")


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
