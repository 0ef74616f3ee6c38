// libFuzzer target: what a TUN device hands the device (a virtio-net header and a packet, cut
// into segments) and what the device hands back (packets coalesced before writing).
#include <cstring>
#include <vector>

#include "platform/wg/TunOffload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wg;
  if (size < kVirtioNetHeaderSize) return 0;
  VirtioNetHeader header;
  std::memcpy(&header, data, kVirtioNetHeaderSize);
  const std::span<const std::uint8_t> packet(data + kVirtioNetHeaderSize, size - kVirtioNetHeaderSize);
  constexpr std::size_t kOffset = 16;
  const std::size_t count = std::min<std::size_t>(SegmentCount(header, packet), 256);
  std::vector<std::vector<std::uint8_t>> storage(count, std::vector<std::uint8_t>(kOffset + 2048));
  std::vector<PacketBuffer> segments;
  for (std::size_t i = 0; i < count; ++i) {
    PacketBuffer b{storage[i].data(), storage[i].size(), 0};
    if (WriteSegment(header, packet, i, b, kOffset)) segments.push_back(b);
  }
  (void)CoalesceTcp(segments, kOffset);

  // The raw bytes as a batch of decrypted packets of varying lengths.
  std::vector<std::vector<std::uint8_t>> pieces;
  std::vector<PacketBuffer> batch;
  for (std::size_t at = 0; at < packet.size();) {
    const std::size_t length = std::min<std::size_t>(packet.size() - at, 40 + packet[at] * 4);
    pieces.emplace_back(kOffset + length);
    std::memcpy(pieces.back().data() + kOffset, packet.data() + at, length);
    at += length;
  }
  for (auto& p : pieces) batch.push_back(PacketBuffer{p.data(), p.size(), p.size() - kOffset});
  for (const CoalescedPacket& c : CoalesceTcp(batch, kOffset)) {
    for (std::size_t i : c.appended) (void)TcpPayload({batch[i].data + kOffset, batch[i].size});
  }
  return 0;
}
