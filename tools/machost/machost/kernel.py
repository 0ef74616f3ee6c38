"""The namespace's real interfaces, addresses and routes, through iproute2's `ip`."""

import collections
import errno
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


# IPv4 routes of the main table


# kernel: made by the kernel for an address (connected subnet, point-to-point peer).
class Route(collections.namedtuple("Route", "network prefix gateway device kernel source metric")):
    def covers(self, address):
        return address & inet.mask_of(self.prefix) == self.network


def routes():
    found = []
    for entry in ip("-4", "route", "show", "table", "main", parse_json=True):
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
            source=inet.parse_dotted(source) if source else None, metric=entry.get("metric", 0)))
    found.sort(key=lambda route: (route.network, route.prefix, route.metric))
    return found


def route_change(verb, network, prefix, gateway=None, device=None):
    """verb is add, del or change; raises IpError."""
    arguments = ["-4", "route", verb, f"{inet.dotted(network)}/{prefix}"]
    if gateway is not None:
        arguments += ["via", inet.dotted(gateway)]
    if device is not None:
        arguments += ["dev", device]
    ip(*arguments)
