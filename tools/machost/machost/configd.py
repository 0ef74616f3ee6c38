"""The Mac's configd, its IP monitor's IPv4 default routes: on a Mac they belong to it, not to us.

It elects the primary service, the first in service order that is enabled, whose device is up and
has a router; the primary's default is unscoped, every other usable service gets a default scoped
to its interface, and the primary none. It never reads the routing table: on each event it diffs
its own list of what it installed (state key "configd"). It deletes what has no exact match in the
new list, an unscoped default by destination and mask alone (so whatever unscoped default is there
goes, a tunnel's too); then it adds the new entries and re-applies those of the services that
changed: an add that meets "File exists" deletes the destination and adds again. A route someone
else deleted is not noticed until an event re-applies it.

It acts on the kernel through kernel.py, never through our route tool: its changes are not the
product's and stay out of the invocation log.
"""

import errno

from . import inet, kernel, state


def start(current):
    """Its IP monitor starts: the static and dynamic IPv4 routes are flushed (the kernel's own and
    the loopback's kept), its list forgotten, and its routes installed."""
    links = kernel.links()
    for route in kernel.routes():
        if not route.kernel and route.device != "lo":
            kernel.route_change("del", route.network, route.prefix, route.gateway, route.device)
    for link in links:
        kernel.flush_scoped(link)
    current["configd"] = {"routes": []}
    process(current)


def link(current, name, up):
    """The link goes up or down; the services on it changed (a lease gained or lost). Linux drops
    the routes through a link that goes down, as a Mac drops those of an interface that loses its
    address."""
    kernel.set_link(name, "up" if up else "down")
    process(current, {s["name"] for s in current["services"] if s["device"] == name})


def renew(current, name):
    """A DHCP lease of the service renewed, with the same router or a new one."""
    if state.service_named(current, name) is None:
        raise SystemExit(f"machost: no service named {name!r}")
    process(current, {name})


def order(current, names):
    """A new service order: the named services first, the others after them as they were."""
    named = []
    for name in names:
        service = state.service_named(current, name)
        if service is None:
            raise SystemExit(f"machost: no service named {name!r}")
        named.append(service)
    current["services"] = named + [s for s in current["services"] if s not in named]
    process(current)


def process(current, changed=frozenset()):
    """One network event: the new list against the old one, then the kernel brought in line."""
    links = {link.name: link for link in kernel.links()}
    old = current.get("configd", {}).get("routes", [])
    new = wanted(current, links)
    for entry in old:
        if entry not in new:
            remove(entry, links)
    for entry in new:
        if entry not in old or entry["service"] in changed:
            apply(entry, links)
    current["configd"] = {"routes": new}


def wanted(current, links):
    """A default per usable service in service order: the first unscoped, the others scoped. One
    service per device is active, the first."""
    entries, devices = [], set()
    for service in current["services"]:
        device, router = service["device"], state.router_of(current, service)
        link = links.get(device)
        if not state.enabled(service) or device in devices or router is None or link is None or not link.up:
            continue
        devices.add(device)
        entries.append({"service": service["name"], "interface": device, "router": router,
                        "scoped": bool(entries)})
    return entries


def remove(entry, links):
    scope = links.get(entry["interface"]) if entry["scoped"] else None
    if entry["scoped"] and scope is None:
        return  # its table went with the interface
    try:
        kernel.route_change("del", 0, 0, scope=scope)
    except kernel.IpError:
        pass  # already gone: deleted by someone else, or with its link


def apply(entry, links):
    """Adds the entry's default; a destination already taken is deleted first, whoever's it is."""
    scope = links[entry["interface"]] if entry["scoped"] else None
    router = inet.parse_dotted(entry["router"])
    try:
        try:
            kernel.add_route(0, 0, router, entry["interface"], scope)
        except kernel.IpError as refused:
            if refused.errno != errno.EEXIST:
                raise
            kernel.route_change("del", 0, 0, scope=scope)
            kernel.add_route(0, 0, router, entry["interface"], scope)
    except kernel.IpError:
        pass  # configd logs the refusal and keeps the entry in its list
