"""networksetup(8) of macOS over the stand-in's network services (state "services").

A service is a named configuration of a hardware port, which is bound to a device (en0, en1, ...),
with its DNS servers and IPv6 mode. The list is in service order; a service may be renamed (its
hardware port keeps its name), disabled, or one of several on the same port. Linux has no such
layer, so these settings live only in the state; tests read them back with `networksetup
-getdnsservers`, `-getinfo` or `machost show`. Refusals go to standard output and exit 4, as
networksetup's do.
"""

import ipaddress

from . import kernel, state
from .errors import ToolExit
from .inet import dotted, mask_of
from .session import unsupported


def invalid(reason=None):
    if reason:
        print(reason)
    print("** Error: The parameters were not valid.")
    raise ToolExit(4)


def main(argv, _session):
    if len(argv) < 2:
        unsupported("networksetup", "running without an option")
    option, arguments = argv[1], argv[2:]
    handler = _HANDLERS.get(option)
    if handler is None:
        unsupported("networksetup", f"option {option}")
    return handler(arguments)


def list_all_hardware_ports(arguments):
    """One entry per device, named by its hardware port (not by the services configuring it), and
    the ports that back no service (state "ports") after them. A VPN service (no device) is no
    hardware port."""
    expect_count(arguments, 0)
    links = {link.name: link for link in kernel.links()}
    current = state.read()
    ports = [(state.port_of(service), service["device"]) for service in current["services"] if service["device"]]
    ports += [(port["name"], port["device"]) for port in current.get("ports", [])]
    print()
    seen = set()
    for port, device in ports:
        if device in seen:
            continue
        seen.add(device)
        link = links.get(device)
        print(f"Hardware Port: {port}")
        print(f"Device: {device}")
        print(f"Ethernet Address: {link.mac if link and link.mac else 'N/A'}")
        print()
    print("VLAN Configurations")
    print("===================")
    return 0


def list_all_network_services(arguments):
    expect_count(arguments, 0)
    print("An asterisk (*) denotes that a network service is disabled.")
    for service in state.read()["services"]:
        print(("" if state.enabled(service) else "*") + service["name"])
    return 0


def list_network_service_order(arguments):
    """Services in service order; a disabled one has "(*)" in place of its position (best known)."""
    expect_count(arguments, 0)
    print("An asterisk (*) denotes that a network service is disabled.")
    for position, service in enumerate(state.read()["services"], start=1):
        marker = position if state.enabled(service) else "*"
        print(f"({marker}) {service['name']}")
        print(f"(Hardware Port: {state.port_of(service)}, Device: {service['device']})")
        print()
    return 0


def set_dns_servers(arguments):
    if len(arguments) < 2:
        invalid()
    name, servers = arguments[0], arguments[1:]
    if len(servers) == 1 and servers[0].lower() == "empty":
        servers = []
    for server in servers:
        try:
            ipaddress.ip_address(server)
        except ValueError:
            invalid(f"{server} is not a valid IP address.")
    with state.locked() as current:
        known_service(current, name)["dns"] = servers
    return 0


def get_dns_servers(arguments):
    expect_count(arguments, 1)
    service = known_service(state.read(), arguments[0])
    if not service["dns"]:
        print(f"There aren't any DNS Servers set on {service['name']}.")
    for server in service["dns"]:
        print(server)
    return 0


def set_ipv6(mode):
    def handler(arguments):
        expect_count(arguments, 1)
        with state.locked() as current:
            service = known_service(current, arguments[0])
            service["ipv6"] = mode
            service.pop("ipv6_manual", None)
        return 0
    return handler


def set_ipv6_manual(arguments):
    """-setv6manual SERVICE ADDRESS PREFIXLENGTH ROUTER"""
    expect_count(arguments, 4)
    name, address, prefix_length, router = arguments
    for text in (address, router):
        try:
            ipaddress.IPv6Address(text)
        except ValueError:
            invalid(f"{text} is not a valid IPv6 address.")
    if not prefix_length.isdigit() or not 0 <= int(prefix_length) <= 128:
        invalid(f"{prefix_length} is not a valid prefix length.")
    with state.locked() as current:
        service = known_service(current, name)
        service["ipv6"] = "manual"
        service["ipv6_manual"] = {"address": address, "prefix_length": int(prefix_length), "router": router}
    return 0


def get_info(arguments):
    expect_count(arguments, 1)
    current = state.read()
    service = known_service(current, arguments[0])
    link = kernel.link(service["device"])
    address = link.addresses[0] if link and link.addresses and link.up else None
    manual = service.get("ipv4") is not None
    print("Manual Configuration" if manual else "DHCP Configuration")
    # The address lines only while the service has an address; the router line (best known) only
    # when a router is known beside it.
    if address is not None:
        print(f"IP address: {dotted(address.local)}")
        print(f"Subnet mask: {dotted(mask_of(address.prefix))}")
        router = state.router_of(current, service)
        if router:
            print(f"Router: {router}")
    if not manual:
        print("Client ID: ")
    for line in ipv6_lines(service):
        print(line)
    if link and link.mac:
        print(f"{service['name']} ID: {link.mac}")
    return 0


# What -getinfo prints for each IPv6 mode. Automatic and Off (its one line, from macOS 10.14 and
# 10.15 samples) are as on a Mac; the link-local and manual texts are best known.
IPV6_MODE_TEXT = {"automatic": "Automatic", "off": "Off", "linklocal": "Link-local only", "manual": "Manual"}


def ipv6_lines(service):
    if service["ipv6"] == "manual":
        manual = service["ipv6_manual"]
        return ["IPv6: Manual",
                f"IPv6 IP address: {manual['address']}",
                f"IPv6 Prefix Length: {manual['prefix_length']}",
                f"IPv6 Router: {manual['router']}"]
    if service["ipv6"] == "off":
        return ["IPv6: Off"]
    return [f"IPv6: {IPV6_MODE_TEXT[service['ipv6']]}", "IPv6 IP address: none", "IPv6 Router: none"]


def known_service(current, name):
    service = state.service_named(current, name)
    if service is None:
        invalid(f"{name} is not a recognized network service.")
    return service


def expect_count(arguments, count):
    if len(arguments) != count:
        invalid()


_HANDLERS = {
    "-listallhardwareports": list_all_hardware_ports,
    "-listallnetworkservices": list_all_network_services,
    "-listnetworkserviceorder": list_network_service_order,
    "-setdnsservers": set_dns_servers,
    "-getdnsservers": get_dns_servers,
    "-setv6off": set_ipv6("off"),
    "-setv6automatic": set_ipv6("automatic"),
    "-setv6LinkLocal": set_ipv6("linklocal"),
    "-setv6manual": set_ipv6_manual,
    "-getinfo": get_info,
}
