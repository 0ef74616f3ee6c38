"""How BSD tools name a kernel route's flags, destination and gateway.

Linux keeps one entry per prefix where macOS tells host routes from /32 networks; a /32 is shown
here as a host route.
"""

from . import inet

# Route flag bits in the order of <net/route.h>, with netstat's one-letter codes.
_FLAGS = [("UP", "U"), ("GATEWAY", "G"), ("HOST", "H"), ("DONE", "d"), ("CLONING", "C"),
          ("STATIC", "S"), ("PRCLONING", "c"), ("IFSCOPE", "I"), ("GLOBAL", "g")]


def through_interface(route):
    """A network route that `route add ... -interface IF` made: no gateway, not the kernel's own."""
    return route.gateway is None and route.prefix != 32 and not route.kernel


def flag_names(route, reply=False):
    """Names of the route's flags; a reply to `route get` also carries DONE. Default routes and
    routes made with -interface are GLOBAL ("UGScg", "0/1 utun0 UScg" on macOS 11 and later); a
    scoped route is IFSCOPE ("UGScIg")."""
    host = route.prefix == 32
    present = {"UP"}
    if route.gateway is not None:
        present.add("GATEWAY")
        if route.prefix == 0:
            present.add("PRCLONING")
    elif through_interface(route):
        present.add("PRCLONING")
    elif not host:
        present.add("CLONING")
    if host:
        present.add("HOST")
    if not (route.kernel and host):
        present.add("STATIC")
    if route.prefix == 0 or through_interface(route):
        present.add("GLOBAL")
    if route.scope is not None:
        present.add("IFSCOPE")
    if reply:
        present.add("DONE")
    return [name for name, _ in _FLAGS if name in present]


def flag_letters(route):
    letters = dict(_FLAGS)
    return "".join(letters[name] for name in flag_names(route))


def destination(route):
    """netstat's destination column: "default", a host, or a network without its zero bytes."""
    if route.prefix == 0:
        return "default"
    if route.prefix == 32:
        return inet.dotted(route.network)
    return network_name(route.network, inet.mask_of(route.prefix))


def network_name(network, mask):
    octets = inet.dotted(network).split(".")
    class_mask = inet.classful_mask(network)
    # Drop the zero bytes that the address's class allows to drop, as netname() does.
    keep = 4
    for class_octets, candidate in ((1, 0xFF000000), (2, 0xFFFF0000), (3, 0xFFFFFF00)):
        if class_mask <= candidate and network & ~candidate & inet.ALL_ONES == 0:
            keep = class_octets
            break
    text = ".".join(octets[:keep])
    if mask and mask != class_mask:
        text += f"/{inet.prefix_of(mask)}"
    return text


def gateway(route, links_by_name):
    """The gateway address, the local address of a point-to-point peer route, or the interface's
    link-layer address: as route(8) hands it in for -interface (the name of an interface without a
    hardware address, the Ethernet address of one with it), else the bare index (link#N)."""
    if route.gateway is not None:
        return inet.dotted(route.gateway)
    if route.prefix == 32 and route.source is not None:
        return inet.dotted(route.source)
    link = links_by_name.get(route.device)
    if link is None:
        return "link#0"
    if through_interface(route):
        return link_address(link)
    return f"link#{link.index}"


def link_address(link):
    """An interface's link-layer address as netstat prints it (each byte in %x: 2:0:5e:0:0:1), or its
    name when it has none (a utun)."""
    return ":".join(f"{int(byte, 16):x}" for byte in link.mac.split(":")) if link.mac else link.name
