"""IPv4 address texts read the way the BSD tools read them (inet_aton, inet_network, classful masks)."""

import re
import socket
import struct

ALL_ONES = 0xFFFFFFFF


def inet_aton(text):
    """The C library's inet_aton: "10.1" and "0x0a000001" are addresses too. None when refused."""
    try:
        return struct.unpack("!I", socket.inet_aton(text))[0]
    except (OSError, ValueError):
        return None


_PART = re.compile(r"0[xX][0-9a-fA-F]+|0[0-7]*|[1-9][0-9]*")


def inet_network(text):
    """The C library's inet_network: up to four parts, each below 256, shifted together."""
    parts = text.split(".")
    if not 1 <= len(parts) <= 4:
        return None
    value = 0
    for part in parts:
        if not _PART.fullmatch(part):
            return None
        number = _c_integer(part)
        if number > 0xFF:
            return None
        value = (value << 8) | number
    return value


def strtoul(text):
    """C strtoul with base 0 over the leading part of text; 0 when nothing parses."""
    match = re.match(r"\s*\+?(0[xX][0-9a-fA-F]+|0[0-7]*|[1-9][0-9]*)", text)
    if not match:
        return 0
    return _c_integer(match.group(1))


def _c_integer(digits):
    """Digits in C's base-0 notation: 0x hexadecimal, leading 0 octal, else decimal."""
    if digits[:2] in ("0x", "0X"):
        return int(digits, 16)
    if digits.startswith("0") and digits != "0":
        return int(digits, 8)
    return int(digits)


def classful_mask(address):
    if address >> 31 == 0:
        return 0xFF000000
    if address >> 30 == 0b10:
        return 0xFFFF0000
    return 0xFFFFFF00


def host_part(address):
    """inet_lnaof: the host part under the address's class."""
    return address & ~classful_mask(address) & ALL_ONES


def prefix_of(mask):
    """Prefix length of a contiguous mask, None for a mask with holes."""
    inverted = ~mask & ALL_ONES
    if inverted & (inverted + 1):
        return None
    return 32 - inverted.bit_length()


def mask_of(prefix):
    return (ALL_ONES << (32 - prefix)) & ALL_ONES if prefix else 0


def dotted(address):
    return socket.inet_ntoa(struct.pack("!I", address))


def parse_dotted(text):
    """Strict dotted quad (four decimal parts), as Linux tools print them."""
    try:
        return struct.unpack("!I", socket.inet_pton(socket.AF_INET, text))[0]
    except OSError:
        return None
