"""IPv4 address texts read the way the BSD tools read them (inet_aton, inet_network, classful masks)."""

import re

ALL_ONES = 0xFFFFFFFF
_PART = re.compile(r"0[xX][0-9a-fA-F]+|0[0-7]*|[1-9][0-9]*")
_DOTTED = re.compile(r"(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])(\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){3}")


def inet_aton(text):
    """The C library's inet_aton: "10.1" (10.0.0.1) and "0x0a000001" are addresses too, and
    white space ends the address. None when refused."""
    parts = text.split(None, 1)[0].split(".") if text.strip() and not text[0].isspace() else []
    if not 1 <= len(parts) <= 4 or not all(_PART.fullmatch(part) for part in parts):
        return None
    numbers = [_c_integer(part) for part in parts]
    # The last part fills all the bytes the earlier parts leave.
    if any(number > 0xFF for number in numbers[:-1]) or numbers[-1] >= 1 << (8 * (5 - len(numbers))):
        return None
    value = 0
    for number in numbers[:-1]:
        value = (value << 8) | number
    return (value << (8 * (5 - len(numbers)))) | numbers[-1]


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
    return ".".join(str(address >> shift & 0xFF) for shift in (24, 16, 8, 0))


def parse_dotted(text):
    """Strict dotted quad (four decimal parts), as Linux tools print them."""
    if not _DOTTED.fullmatch(text):
        return None
    value = 0
    for part in text.split("."):
        value = (value << 8) | int(part)
    return value
