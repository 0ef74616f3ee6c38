#include "platform/net/RouteMessage.h"

#include <algorithm>
#include <array>
#include <bit>
#include <fmt/format.h>
#include <optional>
#include <string>

namespace net {
namespace {

using Bytes = std::span<const std::uint8_t>;
using namespace xnu;

// Both Mac architectures are little-endian; reading byte by byte keeps the parser portable.
std::uint32_t U16(Bytes b, std::size_t at) { return b[at] | static_cast<std::uint32_t>(b[at + 1]) << 8; }
std::int32_t I32(Bytes b, std::size_t at) {
  return static_cast<std::int32_t>(U16(b, at) | U16(b, at + 2) << 16);
}

// xnu's ROUNDUP32: each sockaddr takes its length rounded up to 4 bytes, and 4 when that length is 0.
std::size_t Rounded(std::size_t length) { return length == 0 ? 4 : (length + 3) & ~std::size_t{3}; }

// The sockaddrs after the header, by RTAX slot; nullopt where the address bits name none.
using Slots = std::array<std::optional<Bytes>, kRtaxMax>;

constexpr int Slot(int bit) { return std::countr_zero(static_cast<unsigned>(bit)); }

base::Result<Slots> SplitAddresses(Bytes body, int addrs) {
  Slots slots;
  for (int i = 0; i < kRtaxMax; ++i) {
    if ((addrs & (1 << i)) == 0) continue;
    if (body.empty() || Rounded(body[0]) > body.size()) return base::Fail("route message: sockaddrs cut short");
    slots[i] = body.first(body[0]);
    body = body.subspan(Rounded(body[0]));
  }
  return slots;
}

struct IpAddress {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t size = 0;  // 4 or 16

  Bytes View() const { return Bytes(bytes.data(), size); }
};

std::optional<IpAddress> IpOf(const std::optional<Bytes>& sa) {
  if (!sa || sa->size() < 2) return std::nullopt;
  IpAddress ip;
  const std::uint8_t family = (*sa)[1];
  if (family == kAfInet && sa->size() >= kSinAddrOffset + 4) {
    ip.size = 4;
    std::copy_n(sa->begin() + kSinAddrOffset, 4, ip.bytes.begin());
  } else if (family == kAfInet6 && sa->size() >= kSin6AddrOffset + 16) {
    ip.size = 16;
    std::copy_n(sa->begin() + kSin6AddrOffset, 16, ip.bytes.begin());
    // The kernel keeps a link-local or interface/link-local multicast address's scope in bytes 2-3.
    const bool linkLocal = ip.bytes[0] == 0xfe && (ip.bytes[1] & 0xc0) == 0x80;
    const bool localMulticast = ip.bytes[0] == 0xff && ((ip.bytes[1] & 0x0f) == 1 || (ip.bytes[1] & 0x0f) == 2);
    if (linkLocal || localMulticast) ip.bytes[2] = ip.bytes[3] = 0;
  } else {
    return std::nullopt;
  }
  return ip;
}

// A netmask is cut after its last non-zero byte (a zero length for 0/0) and its family may be unset:
// it is read as the address's family. Without one the route is a host route.
unsigned PrefixBits(const std::optional<Bytes>& mask, std::size_t addressSize) {
  if (!mask) return static_cast<unsigned>(addressSize * 8);
  const std::size_t offset = addressSize == 4 ? kSinAddrOffset : kSin6AddrOffset;
  unsigned bits = 0;
  for (std::size_t i = offset; i < offset + addressSize; ++i) {
    const std::uint8_t byte = i < mask->size() ? (*mask)[i] : 0;
    bits += static_cast<unsigned>(std::countl_one(byte));
    if (byte != 0xff) break;
  }
  return bits;
}

// A sockaddr_dl's interface index and name fill in what the header left out.
void TakeLink(const std::optional<Bytes>& sa, RouteEvent& event) {
  if (!sa || sa->size() < kSdlDataOffset || (*sa)[1] != kAfLink) return;
  if (event.interfaceIndex == 0) event.interfaceIndex = U16(*sa, kSdlIndexOffset);
  const std::size_t nameLength = std::min<std::size_t>((*sa)[kSdlNlenOffset], sa->size() - kSdlDataOffset);
  if (event.interfaceName.empty() && nameLength > 0) {
    event.interfaceName.assign(sa->begin() + kSdlDataOffset, sa->begin() + kSdlDataOffset + nameLength);
  }
}

base::Result<Slots> Addresses(Bytes message, std::size_t headerSize, std::size_t addrsOffset) {
  if (message.size() < headerSize) {
    return base::Fail(
        fmt::format("route message: {} bytes, shorter than its {}-byte header", message.size(), headerSize));
  }
  return SplitAddresses(message.subspan(headerSize), I32(message, addrsOffset));
}

base::Result<RouteEvent> ParseRoute(Bytes message, int ownPid) {
  auto slots = Addresses(message, kRtMsghdrSize, kRtmAddrsOffset);
  if (!slots) return base::Fail(slots.error());
  RouteEvent event;
  // A request the kernel refused comes back to every listener with its errno: nothing changed.
  if (I32(message, kRtmErrnoOffset) == 0) {
    switch (message[3]) {
      case kRtmAdd: event.kind = RouteEvent::Kind::kRouteAdded; break;
      case kRtmDelete: event.kind = RouteEvent::Kind::kRouteDeleted; break;
      case kRtmChange: event.kind = RouteEvent::Kind::kRouteChanged; break;
      default: break;
    }
  }
  event.interfaceIndex = U16(message, kRtmIndexOffset);
  event.scoped = (I32(message, kRtmFlagsOffset) & kRtfIfScope) != 0;
  event.ours = I32(message, kRtmPidOffset) == ownPid;
  const auto& slot = *slots;
  if (const auto destination = IpOf(slot[Slot(kRtaDst)])) {
    event.destination = PrefixText(destination->View(), PrefixBits(slot[Slot(kRtaNetmask)], destination->size));
  }
  if (const auto gateway = IpOf(slot[Slot(kRtaGateway)])) event.gateway = AddressText(gateway->View());
  TakeLink(slot[Slot(kRtaGateway)], event);
  TakeLink(slot[Slot(kRtaIfp)], event);
  return event;
}

base::Result<RouteEvent> ParseAddress(Bytes message) {
  auto slots = Addresses(message, kIfaMsghdrSize, kIfamAddrsOffset);
  if (!slots) return base::Fail(slots.error());
  RouteEvent event;
  event.kind = message[3] == kRtmNewAddr ? RouteEvent::Kind::kAddressAdded : RouteEvent::Kind::kAddressDeleted;
  event.interfaceIndex = U16(message, kIfamIndexOffset);
  const auto& slot = *slots;
  if (const auto address = IpOf(slot[Slot(kRtaIfa)])) {
    const unsigned bits = PrefixBits(slot[Slot(kRtaNetmask)], address->size);
    event.address = fmt::format("{}/{}", AddressText(address->View()), bits);
  }
  TakeLink(slot[Slot(kRtaIfp)], event);
  return event;
}

base::Result<RouteEvent> ParseLink(Bytes message) {
  auto slots = Addresses(message, kIfMsghdrSize, kIfmAddrsOffset);
  if (!slots) return base::Fail(slots.error());
  RouteEvent event;
  event.kind = RouteEvent::Kind::kLinkChanged;
  event.interfaceIndex = U16(message, kIfmIndexOffset);
  TakeLink((*slots)[Slot(kRtaIfp)], event);
  return event;
}

}  // namespace

base::Result<RouteEvent> ParseRouteMessage(Bytes bytes, int ownPid) {
  if (bytes.size() < 4) return base::Fail(fmt::format("route message: {} bytes, cut short", bytes.size()));
  const std::size_t length = U16(bytes, 0);
  if (length > bytes.size()) return base::Fail(fmt::format("route message: {} bytes of {}", bytes.size(), length));
  if (length < 4) return base::Fail(fmt::format("route message: length {}", length));
  if (bytes[2] != kRtmVersion) {
    return base::Fail(fmt::format("route message: version {}, not {}", bytes[2], kRtmVersion));
  }
  const Bytes message = bytes.first(length);
  const std::uint8_t type = message[3];
  if (type >= kRtmAdd && type <= kRtmResolve) return ParseRoute(message, ownPid);
  if (type == kRtmNewAddr || type == kRtmDelAddr) return ParseAddress(message);
  if (type == kRtmIfInfo) return ParseLink(message);
  return RouteEvent{};
}

}  // namespace net
