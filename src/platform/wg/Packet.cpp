#include "platform/wg/Packet.h"

namespace wg {
namespace {

constexpr std::size_t kIpv4HeaderMin = 20;
constexpr std::size_t kIpv6HeaderSize = 40;
constexpr std::uint8_t kProtocolUdp = 17;

int Version(std::span<const std::uint8_t> packet) { return packet.empty() ? 0 : packet[0] >> 4; }

std::uint16_t Load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

std::span<const std::uint8_t> DestinationAddress(std::span<const std::uint8_t> packet) {
  if (Version(packet) == 4 && packet.size() >= kIpv4HeaderMin) return packet.subspan(16, 4);
  if (Version(packet) == 6 && packet.size() >= kIpv6HeaderSize) return packet.subspan(24, 16);
  return {};
}

std::span<const std::uint8_t> SourceAddress(std::span<const std::uint8_t> packet) {
  if (Version(packet) == 4 && packet.size() >= kIpv4HeaderMin) return packet.subspan(12, 4);
  if (Version(packet) == 6 && packet.size() >= kIpv6HeaderSize) return packet.subspan(8, 16);
  return {};
}

std::size_t DeclaredIpLength(std::span<const std::uint8_t> packet) {
  std::size_t length = 0;
  if (Version(packet) == 4 && packet.size() >= kIpv4HeaderMin) {
    length = Load16(packet.data() + 2);
    if (length < kIpv4HeaderMin) return 0;
  } else if (Version(packet) == 6 && packet.size() >= kIpv6HeaderSize) {
    length = kIpv6HeaderSize + Load16(packet.data() + 4);
  } else {
    return 0;
  }
  return length <= packet.size() ? length : 0;
}

std::optional<UdpPorts> UdpPortsOf(std::span<const std::uint8_t> packet) {
  std::size_t offset = 0;
  if (Version(packet) == 4 && packet.size() >= kIpv4HeaderMin) {
    const bool laterFragment = (Load16(packet.data() + 6) & 0x1fff) != 0;
    if (packet[9] != kProtocolUdp || laterFragment) return std::nullopt;
    offset = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
  } else if (Version(packet) == 6 && packet.size() >= kIpv6HeaderSize) {
    if (packet[6] != kProtocolUdp) return std::nullopt;
    offset = kIpv6HeaderSize;
  } else {
    return std::nullopt;
  }
  if (offset < kIpv4HeaderMin || packet.size() < offset + 8) return std::nullopt;
  return UdpPorts{Load16(packet.data() + offset), Load16(packet.data() + offset + 2)};
}

std::size_t PaddedLength(std::size_t length, int mtu) {
  const std::size_t padded = (length + 15) & ~static_cast<std::size_t>(15);
  if (mtu <= 0) return padded;
  const auto limit = static_cast<std::size_t>(mtu);
  if (length >= limit) return length;
  return padded > limit ? limit : padded;
}

}  // namespace wg
