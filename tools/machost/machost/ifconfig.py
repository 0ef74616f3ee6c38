"""ifconfig(8) of macOS over the namespace's real interfaces (IPv4 only).

Words are read as macOS reads them: after the interface and an optional "inet", the first word that
is no keyword is the address and the next one the point-to-point destination, so
`ifconfig utun4 inet 10.0.0.2 255.255.255.0` makes 255.255.255.0 the destination. up, down and mtu act
at once, in order; the address change comes last and replaces the interface's first address unless
"alias" is given. A destination becomes a Linux peer address, which gives the kernel route to it
through the interface that macOS makes. Linux keeps no netmask beside a peer, so such an address is
shown with netmask 0xffffffff.
"""

import errno
import sys

from . import inet, kernel
from .errors import strerror
from .session import fail, unsupported

USAGE = ("usage: ifconfig [-L] [-r] interface address_family [address [dest_address]]\n"
         "                [parameters]\n"
         "       ifconfig -a [-L] [-d] [-m] [-r] [-u] [-v] [address_family]\n"
         "       ifconfig -l [-d] [-u] [address_family]\n"
         "       ifconfig [-L] [-d] [-m] [-r] [-u] [-v]")
FAMILIES = ("inet", "inet6", "link", "ether")
# Interface flag bits as BSD numbers them; Linux names the same flags.
FLAG_BITS = [("UP", 0x1), ("BROADCAST", 0x2), ("LOOPBACK", 0x8), ("POINTOPOINT", 0x10),
             ("SMART", 0x20), ("RUNNING", 0x40), ("NOARP", 0x80), ("PROMISC", 0x100),
             ("ALLMULTI", 0x200), ("SIMPLEX", 0x800), ("MULTICAST", 0x8000)]
_UNSUPPORTED_WORDS = {"create", "destroy", "plumb", "unplumb", "ether", "lladdr", "media",
                      "mediaopt", "-mediaopt", "vlan", "vlandev", "-vlandev", "tunnel",
                      "-tunnel", "metric", "description", "desc"}


def usage():
    fail(1, USAGE)


def main(argv, _session):
    arguments = argv[1:]
    every, names_only, up_only, down_only = False, False, False, False
    while arguments and arguments[0].startswith("-") and len(arguments[0]) > 1:
        option = arguments.pop(0)
        if option == "--":
            break
        for letter in option[1:]:
            if letter not in "abdlmLruv":
                sys.stderr.write(f"ifconfig: illegal option -- {letter}\n")
                usage()
            every |= letter == "a"
            names_only |= letter == "l"
            up_only |= letter == "u"
            down_only |= letter == "d"
    if (names_only and every) or (up_only and down_only):
        usage()
    if not names_only and not arguments:
        every = True
    if every or names_only:
        if len(arguments) > 1 or (arguments and arguments[0] not in FAMILIES):
            usage()
        links = [link for link in kernel.links()
                 if not (up_only and not link.up) and not (down_only and link.up)]
        if names_only:
            print(" ".join(link.name for link in links))
        else:
            for link in links:
                print_status(link)
        return 0
    name, words = arguments[0], arguments[1:]
    link = kernel.link(name)
    if link is None:
        if words and words[0] in ("create", "plumb"):
            unsupported("ifconfig", "creating an interface")
        fail(1, f"ifconfig: interface {name} does not exist")
    if words and words[0] in FAMILIES:
        family = words.pop(0)
        if family != "inet" and words:
            unsupported("ifconfig", f"setting {family} parameters")
    if not words:
        print_status(link)
        return 0
    return configure(link, words)


class _Change:
    """The deferred address change collected from the words."""

    def __init__(self):
        self.address = None
        self.mask = None
        self.destination = None
        self.broadcast = None
        self.alias = False
        self.remove = False


def configure(link, words):
    change = _Change()
    index = 0
    while index < len(words):
        word = words[index]
        if word in ("netmask", "broadcast", "mtu", "dest"):
            if index + 1 == len(words):
                fail(1, f"ifconfig: '{word}' requires argument")
            index += 1
            apply_argument(link, change, word, words[index])
        elif word in ("up", "down"):
            try:
                kernel.set_link(link.name, word)
            except kernel.IpError as refused:
                fail(1, f"ifconfig: {word}: {strerror(refused.errno)}")
        elif word == "alias":
            change.alias = True
        elif word in ("-alias", "delete", "remove"):
            change.remove = True
        elif word in _UNSUPPORTED_WORDS:
            unsupported("ifconfig", f'"{word}"')
        elif change.address is None:
            change.address = address_value(word, allow_prefix=True, change=change)
        else:
            change.destination = address_value(word)
        index += 1
    apply_address(link, change)
    return 0


def apply_argument(link, change, word, value):
    if word == "netmask":
        change.mask = address_value(value)
    elif word == "broadcast":
        change.broadcast = address_value(value)
    elif word == "dest":
        change.destination = address_value(value)
    else:
        try:
            kernel.set_link(link.name, "mtu", str(inet.strtoul(value)))
        except kernel.IpError as refused:
            # macOS only warns here and still exits 0.
            sys.stderr.write(f"ifconfig: ioctl (set mtu): {strerror(refused.errno)}\n")


def address_value(text, allow_prefix=False, change=None):
    """in_getaddr: an address, for the interface address optionally with "/masklen"."""
    if allow_prefix and "/" in text:
        text, _, length = text.rpartition("/")
        if not length.isdigit() or int(length) > 32:
            fail(1, f"ifconfig: {text}/{length}: bad value")
        change.mask = inet.mask_of(int(length))
    value = inet.inet_aton(text)
    if value is None:
        fail(1, f"ifconfig: {text}: bad value")
    return value


def apply_address(link, change):
    if change.remove:
        if change.address is None:
            return
        for address in link.addresses:
            if address.local == change.address:
                delete(link, address, "ioctl (SIOCDIFADDR)")
                return
        fail(1, f"ifconfig: ioctl (SIOCDIFADDR): {strerror(errno.EADDRNOTAVAIL)}")
    if change.address is None and change.mask is None:
        return
    current = link.addresses[0] if link.addresses else None
    local = change.address if change.address is not None else (current.local if current else None)
    if local is None:
        fail(1, "ifconfig: ioctl (SIOCAIFADDR): Can't assign requested address")
    if current is not None and not change.alias:
        delete(link, current, "ioctl (SIOCDIFADDR)")
    mask = change.mask if change.mask is not None else inet.classful_mask(local)
    prefix = inet.prefix_of(mask)
    if prefix is None:
        fail(1, "ifconfig: ioctl (SIOCAIFADDR): Invalid argument")
    try:
        kernel.add_address(link.name, local, prefix=prefix, peer=change.destination,
                           broadcast=change.broadcast)
    except kernel.IpError as refused:
        fail(1, f"ifconfig: ioctl (SIOCAIFADDR): {strerror(refused.errno)}")


def delete(link, address, what):
    try:
        kernel.delete_address(link.name, address)
    except kernel.IpError as refused:
        fail(1, f"ifconfig: {what}: {strerror(refused.errno)}")


# What a Mac prints for every Ethernet port and every interface with IPv6 (best known: the
# offload options of a recent Mac's built-in port).
ETHER_OPTIONS = "options=6463<RXCSUM,TXCSUM,TSO4,TSO6,CHANNEL_IO,PARTIAL_CSUM,ZEROINVERT_CSUM>"
ND6_OPTIONS = "nd6 options=201<PERFORMNUD,DAD>"


def print_status(link):
    """As macOS prints it: options, ether, the link-local IPv6 address, IPv4, other IPv6, nd6,
    media and status."""
    present = set(link.flags)
    if "LOWER_UP" in present:
        present.add("RUNNING")
    ether = link.link_type == "ether"
    if ether:
        present.update({"SIMPLEX", "SMART"})
    bits = [(name, bit) for name, bit in FLAG_BITS if name in present]
    value = sum(bit for _, bit in bits)
    print(f"{link.name}: flags={value:x}<{','.join(name for name, _ in bits)}> mtu {link.mtu}")
    if ether:
        print(f"\t{ETHER_OPTIONS}")
    if link.mac:
        print(f"\tether {link.mac} ")
    for address in link.addresses6:
        if address.scope == "link":
            print(f"\tinet6 {address.address}%{link.name} prefixlen {address.prefix} scopeid 0x{link.index:x} ")
    for address in link.addresses:
        line = f"\tinet {inet.dotted(address.local)} "
        if address.peer is not None:
            line += f"--> {inet.dotted(address.peer)} "
        line += f"netmask 0x{inet.mask_of(address.prefix):x} "
        if address.broadcast:
            line += f"broadcast {inet.dotted(address.broadcast)}"
        print(line)
    for address in link.addresses6:
        if address.scope != "link":
            print(f"\tinet6 {address.address} prefixlen {address.prefix} ")
    print(f"\t{ND6_OPTIONS}")
    if ether:
        print("\tmedia: autoselect")
        print(f"\tstatus: {'active' if 'LOWER_UP' in present else 'inactive'}")
