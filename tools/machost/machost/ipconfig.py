"""ipconfig(8) of macOS: what IPConfiguration knows of an interface.

It answers only for the devices of enabled network services, and only while the device is up: a
utun or any interface no service configures gets no answer. `getoption IF router` is the router of
IF's DHCP lease (state "routers", set with `machost router set IF ADDR`), independent of the
kernel's routes; a service whose IPv4 is configured by hand has no lease, so it gets no answer
either. A missing answer prints nothing and exits 1.
"""

from . import inet, kernel, state
from .session import unsupported


def main(argv, _session):
    arguments = argv[1:]
    if len(arguments) == 3 and arguments[0] == "getoption":
        name, option = arguments[1], arguments[2]
        if option != "router":
            unsupported("ipconfig", f"option {option}")
        return answer(name, lambda current, service, link: None if service.get("ipv4")
                      else current["routers"].get(name))
    if len(arguments) == 2 and arguments[0] == "getifaddr":
        return answer(arguments[1], lambda current, service, link:
                      inet.dotted(link.addresses[0].local) if link.addresses else None)
    return unsupported("ipconfig", " ".join(arguments) or "running without a command")


def answer(name, value_of):
    current = state.read()
    service = next((s for s in current["services"] if s["device"] == name and state.enabled(s)), None)
    link = kernel.link(name) if service is not None else None
    value = value_of(current, service, link) if link is not None and link.up else None
    if not value:
        return 1
    print(value)
    return 0
