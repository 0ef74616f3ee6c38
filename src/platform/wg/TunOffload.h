#pragma once
// Segmentation offload between the device and a TUN interface that speaks the virtio-net header:
// the kernel hands out TCP super-packets of up to 64 KiB (and packets whose checksum it left to
// us), which are cut into MTU-sized segments before encryption; decrypted TCP segments of one
// flow are joined into one super-packet before they are written, so the host's TCP stack handles
// one packet instead of dozens. Pure functions over buffers.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/wg/Tun.h"

namespace wg {

// struct virtio_net_hdr, in host byte order as the TUN driver uses it.
struct VirtioNetHeader {
  std::uint8_t flags = 0;
  std::uint8_t gsoType = 0;
  std::uint16_t headerLength = 0;
  std::uint16_t gsoSize = 0;
  std::uint16_t checksumStart = 0;
  std::uint16_t checksumOffset = 0;
};
inline constexpr std::size_t kVirtioNetHeaderSize = 10;
static_assert(sizeof(VirtioNetHeader) == kVirtioNetHeaderSize);

inline constexpr std::uint8_t kVirtioNeedsChecksum = 1;
inline constexpr std::uint8_t kVirtioGsoNone = 0;
inline constexpr std::uint8_t kVirtioGsoTcpV4 = 1;
inline constexpr std::uint8_t kVirtioGsoTcpV6 = 4;
inline constexpr std::uint8_t kVirtioGsoEcn = 0x80;

// How many packets an offloaded packet becomes; 0 when it is malformed (it is then dropped).
std::size_t SegmentCount(const VirtioNetHeader& header, std::span<const std::uint8_t> packet);

// Writes segment index of packet to out.data + offset with every length and checksum filled in.
// False when it does not fit.
bool WriteSegment(const VirtioNetHeader& header, std::span<const std::uint8_t> packet, std::size_t index,
                  PacketBuffer& out, std::size_t offset);

// A packet to write: one of the input packets, alone or with the payloads of later segments of
// the same TCP flow appended (by reference: the write gathers them).
struct CoalescedPacket {
  std::size_t first;                 // index of the packet whose headers lead
  std::vector<std::size_t> appended;  // indices of the packets whose payloads follow
  VirtioNetHeader header;            // to put in front of the first packet
};

// Groups packets (each at bufs[i].data + offset) into coalesced packets, in the order of their
// first members; patches the leading packets' IP and TCP headers for the joined length. Only
// segments that carry valid checksums and follow each other exactly are joined.
std::vector<CoalescedPacket> CoalesceTcp(std::span<PacketBuffer> bufs, std::size_t offset);

// The TCP payload of a packet (for gathering appended segments).
std::span<const std::uint8_t> TcpPayload(std::span<const std::uint8_t> packet);

}  // namespace wg
