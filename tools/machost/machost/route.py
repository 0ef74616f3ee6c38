"""route(8) of macOS over the namespace's IPv4 routes (unscoped in the main table, `-ifscope IF` in
that interface's table, see kernel.py) and, with `-inet6`, the IPv6 main table (add and delete).

As on macOS, add, delete and change exit 0 once their arguments parse, whatever the kernel answers:
a refusal shows only as "route: writing to routing socket: REASON" on standard error and the
command's line with ": REASON" appended on standard output. `get` of a missing route writes only
that standard-error line. Usage errors exit 64 (EX_USAGE), unusable addresses 68 (EX_NOHOST).
"""

import errno
import ipaddress
import os
import sys

from . import inet, kernel, routetext
from .errors import strerror
from .session import fail, unsupported

USAGE = "usage: route [-dnqtv] command [[modifiers] args]"
EX_USAGE, EX_NOHOST, EX_NOPERM = 64, 68, 77

_FLAG_ONLY_MODIFIERS = {"inet", "static", "nostatic", "cloning", "xresolve", "llinfo", "proto1",
                        "proto2", "lock", "lockrest"}
_UNSUPPORTED_MODIFIERS = {"link", "sa", "reject", "blackhole", "ifa", "ifp",
                          "genmask", "gateway", "dst", "mtu", "hopcount", "expire", "recvpipe",
                          "sendpipe", "ssthresh", "rtt", "rttvar", "osi", "iso", "x25", "xns"}


def usage(keyword=None):
    if keyword is not None:
        sys.stderr.write(f"route: bad keyword: {keyword}\n")
    fail(EX_USAGE, USAGE)


class Request:
    """One add, delete, change or get, as parsed from its words."""

    def __init__(self, verb):
        self.verb = verb
        self.destination = None
        self.mask = None  # None: a host, or a net route without a mask
        self.host = False
        self.shown_destination = ""  # as typed, less a "/bits" suffix
        self.gateway = None
        self.gateway_device = None
        self.shown_gateway = ""
        self.force_host = False
        self.force_net = False
        self.interface = False
        self.scope = None  # the Link of -ifscope
        self.inet6 = False
        self.destination6 = None  # ipaddress.IPv6Network

    @property
    def prefix(self):
        if self.host or self.mask is None:
            return 32
        return inet.prefix_of(self.mask)


def main(argv, _session):
    arguments = argv[1:]
    debug_only = False
    while arguments and arguments[0].startswith("-") and arguments[0] != "-":
        option = arguments.pop(0)
        if option == "--":
            break
        for letter in option[1:]:
            if letter not in "nqdtv":
                sys.stderr.write(f"route: illegal option -- {letter}\n")
                usage()
            debug_only |= letter in "dt"
    if not arguments:
        usage()
    verb = arguments[0]
    if verb in ("flush", "monitor"):
        unsupported("route", verb)
    if verb not in ("add", "delete", "change", "get"):
        usage(verb)
    request = parse(verb, arguments[1:])
    if request.inet6 and (verb in ("get", "change") or request.scope is not None):
        unsupported("route", f"{verb} -inet6" if request.scope is None else "-inet6 with -ifscope")
    if verb == "get":
        return get(request)
    if os.geteuid() != 0:
        fail(EX_NOPERM, "route: must be root to alter routing table")
    code = None if debug_only else change(request)
    report(request, code)
    return 0


def parse(verb, words):
    request = Request(verb)
    index = 0
    while index < len(words):
        word = words[index]
        if word.startswith("-"):
            keyword = word[1:]
            if keyword in ("interface", "iface"):
                request.interface = True
            elif keyword == "host":
                request.force_host = True
            elif keyword == "net":
                request.force_net = True
            elif keyword == "inet6":
                request.inet6 = True
            elif keyword == "ifscope":
                index += 1
                if index == len(words):
                    usage()
                request.scope = kernel.link(words[index])
                if request.scope is None:
                    fail(1, "route: bad interface name")
            elif keyword in ("netmask", "prefixlen"):
                index += 1
                if index == len(words):
                    usage()
                if keyword == "netmask":
                    request.mask = parse_mask(words[index])
                    request.force_net = True
                else:
                    set_prefix_length(request, words[index])
            elif keyword in _UNSUPPORTED_MODIFIERS:
                unsupported("route", word)
            elif keyword not in _FLAG_ONLY_MODIFIERS:
                usage(keyword)
        elif request.destination is None and request.destination6 is None:
            parse_destination(request, word)
        elif request.gateway is None and request.gateway_device is None:
            parse_gateway(request, word)
        else:
            request.mask = parse_mask(word)
        index += 1
    if request.force_host:
        request.host = True
    if request.force_net:
        request.host = False
    if request.mask is not None and inet.prefix_of(request.mask) is None:
        fail(EX_NOHOST, f"route: invalid mask: {inet.dotted(request.mask)}")
    return request


def parse_destination(request, text):
    request.shown_destination = text
    if request.inet6:
        parse_destination6(request, text)
        return
    if text == "default":
        request.destination, request.mask, request.force_net = 0, 0, True
        return
    left, slash, bits = text.partition("/")
    if slash:
        network = inet.inet_network(left)
        if network is not None:
            request.shown_destination = left
            set_network(request, network, inet.strtoul(bits))
            return
    address = inet.inet_aton(text) if not request.force_net else None
    if address is not None:
        if request.force_host or inet.host_part(address):
            request.destination, request.host = address, True
        else:
            set_network(request, address, 0)
        return
    network = inet.inet_network(text) if not request.force_host else None
    if network is None:
        fail(EX_NOHOST, f"route: bad address: {text}")
    set_network(request, network, 0)


def parse_destination6(request, text):
    """ADDR/LEN a network, ADDR a host, "default" ::/0; shown as typed."""
    if text == "default":
        text = "::/0"
    address, slash, bits = text.partition("/")
    try:
        parsed = ipaddress.IPv6Address(address)
    except ValueError:
        fail(1, f"{address}: bad value")
    length = inet.strtoul(bits) if slash else 128
    if length > 128:
        fail(1, f"{bits}: bad value")
    request.destination6 = ipaddress.IPv6Network((parsed, length), strict=False)
    request.host = length == 128


def set_network(request, network, bits):
    """A network and its mask from partial text: "10/8" is 10.0.0.0/8; no bits counts the zero bytes."""
    if network:
        while network & 0xFF000000 == 0:
            network <<= 8
    if bits == 0 and network:
        zero_bytes = 0
        while network >> (8 * zero_bytes) & 0xFF == 0:
            zero_bytes += 1
        bits = 32 - 8 * zero_bytes
    if bits > 32:
        fail(EX_NOHOST, f"route: invalid mask: /{bits}")
    request.destination, request.mask, request.host = network, inet.mask_of(bits), False


def set_prefix_length(request, text):
    length = inet.strtoul(text)
    if length > 32:
        fail(1, f"{text}: bad value")
    request.mask = inet.mask_of(length)
    request.force_net, request.host = length != 32, length == 32


def parse_gateway(request, text):
    request.shown_gateway = text
    if request.interface and kernel.link(text) is not None:
        request.gateway_device = text
        return
    if request.inet6 and not request.interface:
        unsupported("route", "an IPv6 gateway address")
    address = None if request.inet6 else inet.inet_aton(text)
    if address is None:
        fail(EX_NOHOST, f"route: bad address: {text}")
    request.gateway = address


def parse_mask(text):
    mask = inet.inet_aton(text)
    if mask is None:
        fail(EX_NOHOST, f"route: bad address: {text}")
    return mask


def change(request):
    """Applies the request to the kernel; the errno of a refusal, or None."""
    if request.destination is None and request.destination6 is None:
        return errno.EINVAL
    try:
        gateway, device = route_target(request)
        if request.verb != "delete" and gateway is None and device is None:
            return errno.EINVAL
        if request.inet6:
            kernel.route6_change("del" if request.verb == "delete" else "add", request.destination6, device)
            return None
        network = request.destination & inet.mask_of(request.prefix)
        if request.verb == "delete":
            kernel.route_change("del", network, request.prefix, gateway, device, request.scope)
        elif request.verb == "add":
            kernel.add_route(network, request.prefix, gateway, device or scope_device(request), request.scope)
        else:
            kernel.route_change("change", network, request.prefix, gateway, device or scope_device(request),
                                request.scope)
        return None
    except LookupError:
        return errno.ENETUNREACH
    except kernel.IpError as refused:
        return errno.ESRCH if refused.errno == errno.ENOENT else refused.errno


def route_target(request):
    """(gateway, device) for the kernel. With -interface an address names the interface owning it."""
    if request.gateway is not None and request.interface:
        for link in kernel.links():
            if any(address.local == request.gateway for address in link.addresses):
                return None, link.name
        raise LookupError(request.shown_gateway)
    return request.gateway, request.gateway_device


def scope_device(request):
    """A scoped route goes through its scope's interface, whatever other route reaches the gateway."""
    return request.scope.name if request.scope is not None else None


def route_strerror(code):
    return {errno.ESRCH: "not in table", errno.EBUSY: "entry in use",
            errno.ENOBUFS: "routing table overflow"}.get(code) or strerror(code)


def report(request, code):
    reason = route_strerror(code) if code else None
    if reason:
        sys.stderr.write(f"route: writing to routing socket: {reason}\n")
    line = f"{request.verb} {'host' if request.host else 'net'} {request.shown_destination}"
    if request.shown_gateway:
        line += f": gateway {request.shown_gateway}"
    if reason:
        line += f": {reason}"
    print(line)


def get(request):
    found = lookup(request)
    if found is None:
        sys.stderr.write("route: writing to routing socket: not in table\n")
        return 0
    links = {link.name: link for link in kernel.links()}
    asked = request.destination or 0
    lines = [f"   route to: {inet.dotted(asked) if asked else 'default'}",
             f"destination: {inet.dotted(found.network) if found.network else 'default'}"]
    if found.prefix != 32:
        lines.append(f"       mask: {inet.dotted(inet.mask_of(found.prefix)) if found.prefix else 'default'}")
    if found.gateway is not None:
        lines.append(f"    gateway: {inet.dotted(found.gateway)}")
    if found.device:
        lines.append(f"  interface: {found.device}")
    lines.append(f"      flags: <{','.join(routetext.flag_names(found, reply=True))}>")
    lines.append(" recvpipe  sendpipe  ssthresh  rtt,msec    rttvar  hopcount      mtu     expire")
    mtu = links[found.device].mtu if found.device in links else 0
    values = [0, 0, 0, 0, 0, 0, mtu]
    lines.append("".join(f"{value:8d}  " for value in values) + f"{0:8d} ")
    print("\n".join(lines))
    return 0


def lookup(request):
    """With a mask the route for exactly that network, else the longest match for the address. A
    scoped lookup that finds nothing in its scope takes the unscoped route when that goes through
    the scope's interface (xnu's scoped lookup; the primary interface has no scoped default)."""
    if request.destination is None:
        return None
    found = best_match(request, kernel.routes(request.scope))
    if found is None and request.scope is not None:
        found = best_match(request, [r for r in kernel.routes() if r.device == request.scope.name])
    return found


def best_match(request, candidates):
    if not request.host and request.mask is not None:
        network = request.destination & request.mask
        exact = [r for r in candidates if r.network == network and r.prefix == request.prefix]
        return exact[0] if exact else None
    matching = [r for r in candidates if r.covers(request.destination)]
    return max(matching, key=lambda r: (r.prefix, -r.metric)) if matching else None
