"""The stand-in's own state: what a Mac keeps and Linux has no place for.

One JSON file in the machost directory ($MACHOST_DIR, default /var/run/machost). Writers hold an
exclusive lock on a side file and replace the state file whole, so parallel tools (the product runs
its DNS and IPv6 changes at the same time) never lose each other's changes and readers never see a
half-written file.
"""

import contextlib
import copy
import fcntl
import json
import os

DEFAULT_DIR = "/var/run/machost"

DEFAULT_SERVICES = [
    {"name": "Wi-Fi", "device": "en0", "dns": [], "ipv6": "automatic"},
    {"name": "USB 10/100/1000 LAN", "device": "en1", "dns": [], "ipv6": "automatic"},
    {"name": "Thunderbolt Bridge", "device": "bridge0", "dns": [], "ipv6": "automatic"},
]


def directory():
    return os.environ.get("MACHOST_DIR") or DEFAULT_DIR


def path(name):
    return os.path.join(directory(), name)


def default_state():
    return {
        "services": copy.deepcopy(DEFAULT_SERVICES),  # hardware ports in networksetup's order
        "routers": {},  # interface -> router of its DHCP lease
        "faults": [],  # see faults.py
        "jobs": {},  # launchd label -> job, see launchd.py
        "ports": [],  # hardware ports that back no service: {"name", "device"}
        "defaults": [],  # default routes of other interfaces, shown only: {"interface", "gateway", "flags", "expire"}
        "configd": {"routes": []},  # the defaults configd installed, see configd.py
    }


def read():
    """A consistent snapshot, without taking the lock (the file is only ever replaced whole)."""
    try:
        with open(path("state.json"), encoding="utf-8") as file:
            return json.load(file)
    except FileNotFoundError:
        return default_state()


@contextlib.contextmanager
def locked():
    """Yields the state for changing; saves it when the block ends without an exception."""
    os.makedirs(directory(), exist_ok=True)
    with open(path("state.lock"), "a", encoding="utf-8") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        state = read()
        before = json.dumps(state, sort_keys=True)
        yield state
        if json.dumps(state, sort_keys=True) != before:
            write(state)


def write(state):
    temporary = path(f"state.json.{os.getpid()}")
    with open(temporary, "w", encoding="utf-8") as file:
        json.dump(state, file, indent=2, sort_keys=True)
        file.write("\n")
    os.replace(temporary, path("state.json"))


def service_named(state, name):
    return next((s for s in state["services"] if s["name"] == name), None)


def port_of(service):
    """The hardware port a service configures: its own name unless it was renamed or added."""
    return service.get("port", service["name"])


def enabled(service):
    return service.get("enabled", True)


# macOS releases whose tools print differently; 14 stands for 14 and later.
MACOS_VERSIONS = (12, 13, 14)


def macos(current):
    """The macOS release the tools answer as: the newest unless `machost macos` chose another."""
    return current.get("macos", MACOS_VERSIONS[-1])


def manual_router(service):
    """The router of a service whose IPv4 is configured by hand; None for DHCP (the default)."""
    ipv4 = service.get("ipv4")
    return ipv4["router"] if ipv4 else None


def router_of(current, service):
    """The service's router: the one typed in by hand, else its device's DHCP lease."""
    if service.get("ipv4"):
        return manual_router(service)
    return current["routers"].get(service["device"])
