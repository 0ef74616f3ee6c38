#pragma once
// What the device reads from the IP packets it carries: addresses, lengths, UDP ports.
#include <cstdint>
#include <optional>
#include <span>

namespace wg {

// The destination or source address (4 or 16 bytes) of an IPv4 or IPv6 packet; empty when the
// packet is too short or of another version.
std::span<const std::uint8_t> DestinationAddress(std::span<const std::uint8_t> packet);
std::span<const std::uint8_t> SourceAddress(std::span<const std::uint8_t> packet);

// The length an IP packet's header declares, or 0 when it is malformed or longer than the
// bytes at hand (decrypted payloads carry padding after the packet).
std::size_t DeclaredIpLength(std::span<const std::uint8_t> packet);

struct UdpPorts {
  std::uint16_t source;
  std::uint16_t destination;
};
// The ports of a UDP datagram directly inside an IPv4 (first fragment) or IPv6 packet.
std::optional<UdpPorts> UdpPortsOf(std::span<const std::uint8_t> packet);

// The plaintext length after padding to a multiple of 16, never past the MTU.
std::size_t PaddedLength(std::size_t length, int mtu);

}  // namespace wg
