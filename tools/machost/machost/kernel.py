"""The namespace's real interfaces, addresses and routes, through iproute2's `ip`."""

import collections
import errno
import ipaddress
import json
import os
import re
import subprocess

from . import inet

# Linux reports some refusals as extended-ack texts instead of an errno.
_EXTACK_ERRNO = {
    "Nexthop has invalid gateway": errno.ENETUNREACH,
    "Device for nexthop is not up": errno.ENETDOWN,
    "Nexthop device is not up": errno.ENETDOWN,
}
_LINUX_ERRNO = {os.strerror(code): code for code in errno.errorcode}


class IpError(Exception):
    def __init__(self, code, text):
        super().__init__(text)
        self.errno = code


def ip(*arguments, parse_json=False):
    command = ["ip", "-j", *arguments] if parse_json else ["ip", *arguments]
    done = subprocess.run(command, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise IpError(_errno_of(done.stderr), done.stderr.strip())
    if parse_json:
        return json.loads(done.stdout or "[]")
    return done.stdout


def _errno_of(message):
    answer = re.search(r"RTNETLINK answers: (.+)", message)
    if answer:
        return _LINUX_ERRNO.get(answer.group(1).strip(), errno.EINVAL)
    extack = re.search(r"Error: (.+?)\.?$", message.strip(), re.MULTILINE)
    if extack:
        return _EXTACK_ERRNO.get(extack.group(1), errno.EINVAL)
    if "Cannot find device" in message:
        return errno.ENXIO
    return errno.EINVAL


# Interfaces


# Addresses are integers; peer is the point-to-point destination or None.
Address = collections.namedtuple("Address", "local prefix peer broadcast")


# An IPv6 address as text, its prefix length and scope ("link", "global", "host").
Address6 = collections.namedtuple("Address6", "address prefix scope")


class Link(collections.namedtuple("Link", "name index flags mtu link_type mac addresses addresses6")):
    @property
    def up(self):
        return "UP" in self.flags


def links():
    return [_link(entry) for entry in ip("address", "show", parse_json=True)]


def link(name):
    try:
        entries = ip("address", "show", "dev", name, parse_json=True)
    except IpError:
        return None
    return _link(entries[0]) if entries else None


def _link(entry):
    addresses, addresses6 = [], []
    for info in entry.get("addr_info", []):
        if info.get("family") == "inet6":
            addresses6.append(Address6(info["local"], info["prefixlen"], info.get("scope", "global")))
        if info.get("family") != "inet":
            continue
        peer = info.get("address")
        broadcast = info.get("broadcast")
        addresses.append(Address(
            local=inet.parse_dotted(info["local"]), prefix=info["prefixlen"],
            peer=inet.parse_dotted(peer) if peer else None,
            broadcast=inet.parse_dotted(broadcast) if broadcast else None))
    return Link(name=entry["ifname"], index=entry["ifindex"], flags=entry.get("flags", []),
                mtu=entry.get("mtu", 0), link_type=entry.get("link_type", ""),
                mac=entry.get("address") if entry.get("link_type") == "ether" else None,
                addresses=addresses, addresses6=addresses6)


def set_link(name, *settings):
    ip("link", "set", "dev", name, *settings)


def add_address(name, local, prefix=None, peer=None, broadcast=None):
    arguments = ["address", "add"]
    if peer is not None:
        arguments += [inet.dotted(local), "peer", inet.dotted(peer)]
    else:
        # Without a given broadcast address the kernel derives it, as BSD does.
        arguments += [f"{inet.dotted(local)}/{prefix}", "broadcast",
                      "+" if broadcast is None else inet.dotted(broadcast)]
    ip(*arguments, "dev", name)


def delete_address(name, address):
    arguments = ["address", "del", inet.dotted(address.local)]
    if address.peer is not None:
        arguments += ["peer", inet.dotted(address.peer)]
    else:
        arguments[-1] += f"/{address.prefix}"
    ip(*arguments, "dev", name)


# IPv4 routes: the main table holds the unscoped ones. A scoped route (RTF_IFSCOPE) goes into its
# interface's own table, SCOPE_TABLE_BASE + ifindex; no rule points there, so, as on a Mac, only who
# asks for that scope sees it, and Linux drops it with the interface's other routes when the link
# goes down.
SCOPE_TABLE_BASE = 1000


def table_of(scope):
    """The Linux table of a scope: None (unscoped) or the Link it is scoped to."""
    return "main" if scope is None else str(SCOPE_TABLE_BASE + scope.index)


# kernel: made by the kernel for an address (connected subnet, point-to-point peer); scope: the
# interface's name for a scoped route, else None.
class Route(collections.namedtuple("Route", "network prefix gateway device kernel source metric scope")):
    def covers(self, address):
        return address & inet.mask_of(self.prefix) == self.network


def routes(scope=None):
    """The unscoped routes, or those scoped to one Link, sorted by destination."""
    try:
        entries = ip("-4", "route", "show", "table", table_of(scope), parse_json=True)
    except IpError:
        if scope is None:
            raise
        return []  # no such table: nothing was ever scoped to the interface
    return sorted(_routes(entries, scope and scope.name), key=lambda r: (r.network, r.prefix, r.metric))


def all_routes(links_by_name):
    """Unscoped and scoped routes together as the BSD radix tree lists them: by destination, the
    unscoped route of a destination before the scoped ones, these by interface index (the scope is
    part of the key)."""
    scopes = {table_of(link): link.name for link in links_by_name.values()}
    found = []
    for entry in ip("-4", "route", "show", "table", "all", parse_json=True):
        table = entry.get("table", "main")
        if table == "main" or table in scopes:
            found += _routes([entry], scopes.get(table))
    return sorted(found, key=lambda route: (route.network, route.prefix,
                                            links_by_name[route.scope].index if route.scope else 0,
                                            route.metric))


def _routes(entries, scope):
    found = []
    for entry in entries:
        if entry.get("type", "unicast") != "unicast":
            continue
        destination = entry["dst"]
        if destination == "default":
            network, prefix = 0, 0
        else:
            text, _, length = destination.partition("/")
            network, prefix = inet.parse_dotted(text), int(length or 32)
        gateway, source = entry.get("gateway"), entry.get("prefsrc")
        found.append(Route(
            network=network, prefix=prefix, gateway=inet.parse_dotted(gateway) if gateway else None,
            device=entry.get("dev"), kernel=entry.get("protocol") == "kernel",
            source=inet.parse_dotted(source) if source else None, metric=entry.get("metric", 0),
            scope=scope))
    return found


def route_change(verb, network, prefix, gateway=None, device=None, scope=None):
    """verb is add, del or change; raises IpError. A delete with neither gateway nor device takes
    the destination's route whatever it goes through."""
    arguments = ["-4", "route", verb, f"{inet.dotted(network)}/{prefix}"]
    if gateway is not None:
        arguments += ["via", inet.dotted(gateway)]
    if device is not None:
        arguments += ["dev", device]
    ip(*arguments, "table", table_of(scope))


def add_route(network, prefix, gateway=None, device=None, scope=None):
    """One route per destination and scope, as in the BSD table (Linux would take a second one with
    another metric); raises IpError."""
    if any(r.network == network and r.prefix == prefix for r in routes(scope)):
        raise IpError(errno.EEXIST, "File exists")
    route_change("add", network, prefix, gateway, device, scope)


def flush_scoped(scope):
    try:
        ip("-4", "route", "flush", "table", table_of(scope))
    except IpError:
        pass  # no such table: nothing was ever scoped to the interface


# IPv6 routes of the main table: destination as ipaddress.IPv6Network; kernel as for IPv4.
Route6 = collections.namedtuple("Route6", "destination gateway device kernel")


def routes6():
    found = []
    for entry in ip("-6", "route", "show", "table", "main", parse_json=True):
        if entry.get("type", "unicast") != "unicast":
            continue
        destination = "::/0" if entry["dst"] == "default" else entry["dst"]
        found.append(Route6(ipaddress.IPv6Network(destination), entry.get("gateway"), entry.get("dev"),
                            entry.get("protocol") == "kernel"))
    return found


def route6_change(verb, destination, device=None):
    """verb is add or del, destination an ipaddress.IPv6Network; an add is refused, as for IPv4,
    when the destination has a route already. Raises IpError."""
    if verb == "add" and any(route.destination == destination for route in routes6()):
        raise IpError(errno.EEXIST, "File exists")
    arguments = ["-6", "route", verb, str(destination)]
    if device is not None:
        arguments += ["dev", device]
    ip(*arguments)
