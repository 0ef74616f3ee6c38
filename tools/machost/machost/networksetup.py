"""networksetup(8) of macOS over the stand-in's network services (state "services").

A service is a hardware port bound to a device (en0, en1, ...) with its DNS servers and IPv6 mode.
Linux has no such layer, so these settings live only in the state; tests read them back with
`networksetup -getdnsservers`, `-getinfo` or `machost show`. Refusals go to standard output and exit 4, as networksetup's do.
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
    expect_count(arguments, 0)
    links = {link.name: link for link in kernel.links()}
    print()
    for service in state.read()["services"]:
        link = links.get(service["device"])
        print(f"Hardware Port: {service['name']}")
        print(f"Device: {service['device']}")
        print(f"Ethernet Address: {link.mac if link and link.mac else 'N/A'}")
        print()
    print("VLAN Configurations")
    print("===================")
    return 0


def list_all_network_services(arguments):
    expect_count(arguments, 0)
    print("An asterisk (*) denotes that a network service is disabled.")
    for service in state.read()["services"]:
        print(service["name"])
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
            known_service(current, arguments[0])["ipv6"] = mode
        return 0
    return handler


def get_info(arguments):
    expect_count(arguments, 1)
    current = state.read()
    service = known_service(current, arguments[0])
    link = kernel.link(service["device"])
    address = link.addresses[0] if link and link.addresses else None
    print("DHCP Configuration")
    if address is not None:
        print(f"IP address: {dotted(address.local)}")
        print(f"Subnet mask: {dotted(mask_of(address.prefix))}")
    router = current["routers"].get(service["device"])
    print(f"Router: {router or 'none'}")
    print("Client ID: ")
    print(f"IPv6: {service['ipv6'].capitalize()}")
    print("IPv6 IP address: none")
    print("IPv6 Router: none")
    if link and link.mac:
        print(f"{service['name']} ID: {link.mac}")
    return 0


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
    "-setdnsservers": set_dns_servers,
    "-getdnsservers": get_dns_servers,
    "-setv6off": set_ipv6("off"),
    "-setv6automatic": set_ipv6("automatic"),
    "-getinfo": get_info,
}
