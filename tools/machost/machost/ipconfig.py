"""ipconfig(8) of macOS: what an interface learned from DHCP.

The lease is the stand-in's state ("routers", set with `machost router set IF ADDR`), independent of
the kernel's routes, and counts only while the interface is up. A missing answer prints nothing and
exits 1.
"""

from . import inet, kernel, state
from .session import unsupported


def main(argv, _session):
    arguments = argv[1:]
    if len(arguments) == 3 and arguments[0] == "getoption":
        name, option = arguments[1], arguments[2]
        if option != "router":
            unsupported("ipconfig", f"option {option}")
        return answer(name, lambda link: state.read()["routers"].get(name))
    if len(arguments) == 2 and arguments[0] == "getifaddr":
        return answer(arguments[1], lambda link: inet.dotted(link.addresses[0].local) if link.addresses else None)
    return unsupported("ipconfig", " ".join(arguments) or "running without a command")


def answer(name, value_of):
    link = kernel.link(name)
    value = value_of(link) if link is not None and link.up else None
    if not value:
        return 1
    print(value)
    return 0
