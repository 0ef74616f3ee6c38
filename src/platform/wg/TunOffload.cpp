#include "platform/wg/TunOffload.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace wg {
namespace {

constexpr std::uint8_t kProtocolTcp = 6;
constexpr std::uint8_t kProtocolUdp = 17;
constexpr std::uint8_t kTcpFin = 0x01;
constexpr std::uint8_t kTcpSyn = 0x02;
constexpr std::uint8_t kTcpRst = 0x04;
constexpr std::uint8_t kTcpPsh = 0x08;
constexpr std::uint8_t kTcpAck = 0x10;
constexpr std::uint8_t kTcpUrg = 0x20;
constexpr std::uint8_t kTcpCwr = 0x80;
constexpr std::size_t kTcpChecksumOffset = 16;
constexpr std::size_t kMaxIpPacket = 65535;
constexpr std::size_t kMaxJoined = 64;
constexpr std::size_t kOpenFlowsSearched = 8;

// One's complement sums in native byte order: the folded result is stored with memcpy, which
// puts it back in network order on either kind of machine.
std::uint64_t Accumulate(const std::uint8_t* p, std::size_t n, std::uint64_t sum = 0) {
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    sum += (x & 0xffffffffULL) + (x >> 32);
  }
  if (n >= 4) {
    std::uint32_t x;
    std::memcpy(&x, p, 4);
    sum += x;
    p += 4;
    n -= 4;
  }
  if (n >= 2) {
    std::uint16_t x;
    std::memcpy(&x, p, 2);
    sum += x;
    p += 2;
    n -= 2;
  }
  if (n == 1) {
    std::uint16_t x = 0;
    std::memcpy(&x, p, 1);
    sum += x;
  }
  return sum;
}

std::uint16_t Fold(std::uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(sum);
}

std::uint16_t Load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t Load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
void Store16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void Store32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void StoreChecksum(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); }

struct TcpLayout {
  bool v4 = false;
  std::size_t ipLength = 0;
  std::size_t tcpLength = 0;
  std::size_t HeaderLength() const { return ipLength + tcpLength; }
};

// IPv4 (any header length) or IPv6 without extension headers, carrying TCP.
bool ParseTcp(std::span<const std::uint8_t> p, TcpLayout& out) {
  if (p.size() < 20) return false;
  const int version = p[0] >> 4;
  if (version == 4) {
    out.v4 = true;
    out.ipLength = static_cast<std::size_t>(p[0] & 15) * 4;
    if (out.ipLength < 20 || p[9] != kProtocolTcp) return false;
  } else if (version == 6) {
    out.v4 = false;
    out.ipLength = 40;
    if (p.size() < 40 || p[6] != kProtocolTcp) return false;
  } else {
    return false;
  }
  if (p.size() < out.ipLength + 20) return false;
  out.tcpLength = static_cast<std::size_t>(p[out.ipLength + 12] >> 4) * 4;
  return out.tcpLength >= 20 && p.size() >= out.HeaderLength();
}

std::uint64_t PseudoHeaderSum(const std::uint8_t* ip, bool v4, std::size_t tcpBytes) {
  const std::uint64_t sum = v4 ? Accumulate(ip + 12, 8) : Accumulate(ip + 8, 32);
  return sum + htons(kProtocolTcp) + htons(static_cast<std::uint16_t>(tcpBytes));
}

void FillIpv4Checksum(std::uint8_t* ip, std::size_t ipLength) {
  ip[10] = ip[11] = 0;
  StoreChecksum(ip + 10, static_cast<std::uint16_t>(~Fold(Accumulate(ip, ipLength))));
}

// The TCP checksum over the segment that starts at ip, whose TCP part is tcpBytes long.
void FillTcpChecksum(std::uint8_t* ip, const TcpLayout& layout, std::size_t tcpBytes) {
  std::uint8_t* tcp = ip + layout.ipLength;
  tcp[kTcpChecksumOffset] = tcp[kTcpChecksumOffset + 1] = 0;
  const std::uint64_t sum = PseudoHeaderSum(ip, layout.v4, tcpBytes) + Accumulate(tcp, tcpBytes);
  StoreChecksum(tcp + kTcpChecksumOffset, static_cast<std::uint16_t>(~Fold(sum)));
}

bool TcpChecksumValid(std::span<const std::uint8_t> p, const TcpLayout& layout) {
  const std::size_t tcpBytes = p.size() - layout.ipLength;
  const std::uint64_t sum = PseudoHeaderSum(p.data(), layout.v4, tcpBytes) + Accumulate(p.data() + layout.ipLength, tcpBytes);
  return Fold(sum) == 0xffff;
}

// UDP directly inside IPv4 or IPv6.
bool CarriesUdp(std::span<const std::uint8_t> p) {
  const int version = p.empty() ? 0 : p[0] >> 4;
  return (version == 4 && p.size() >= 20 && p[9] == kProtocolUdp) ||
         (version == 6 && p.size() >= 40 && p[6] == kProtocolUdp);
}

void SetLengths(std::uint8_t* ip, const TcpLayout& layout, std::size_t total) {
  if (layout.v4) {
    Store16(ip + 2, static_cast<std::uint16_t>(total));
  } else {
    Store16(ip + 4, static_cast<std::uint16_t>(total - 40));
  }
}

}  // namespace

std::size_t SegmentCount(const VirtioNetHeader& header, std::span<const std::uint8_t> packet) {
  const std::uint8_t type = header.gsoType & ~kVirtioGsoEcn;
  if (type == kVirtioGsoNone) return packet.empty() ? 0 : 1;
  TcpLayout layout;
  if ((type != kVirtioGsoTcpV4 && type != kVirtioGsoTcpV6) || header.gsoSize == 0 || !ParseTcp(packet, layout) ||
      layout.v4 != (type == kVirtioGsoTcpV4)) {
    return 0;
  }
  const std::size_t payload = packet.size() - layout.HeaderLength();
  return std::max<std::size_t>(1, (payload + header.gsoSize - 1) / header.gsoSize);
}

bool WriteSegment(const VirtioNetHeader& header, std::span<const std::uint8_t> packet, std::size_t index,
                  PacketBuffer& out, std::size_t offset) {
  std::uint8_t* dst = out.data + offset;
  const std::size_t room = out.capacity - offset;
  if ((header.gsoType & ~kVirtioGsoEcn) == kVirtioGsoNone) {
    if (packet.size() > room) return false;
    std::memcpy(dst, packet.data(), packet.size());
    out.size = packet.size();
    const std::size_t field = std::size_t{header.checksumStart} + header.checksumOffset;
    if ((header.flags & kVirtioNeedsChecksum) != 0 && field + 2 <= packet.size()) {
      // The field holds the pseudo-header sum; the rest is ours to add.
      const std::uint16_t sum = Fold(Accumulate(dst + header.checksumStart, packet.size() - header.checksumStart));
      auto checksum = static_cast<std::uint16_t>(~sum);
      // A computed UDP checksum of zero goes out as all ones (RFC 768): zero means none, which
      // receivers of UDP over IPv6 drop.
      if (checksum == 0 && CarriesUdp(packet)) checksum = 0xffff;
      StoreChecksum(dst + field, checksum);
    }
    return true;
  }
  TcpLayout layout;
  if (!ParseTcp(packet, layout)) return false;
  const std::size_t headerLength = layout.HeaderLength();
  const std::size_t payload = packet.size() - headerLength;
  const std::size_t start = index * header.gsoSize;
  if (start > payload || (start == payload && payload != 0)) return false;
  const std::size_t length = std::min<std::size_t>(header.gsoSize, payload - start);
  const std::size_t total = headerLength + length;
  if (total > room) return false;
  std::memcpy(dst, packet.data(), headerLength);
  std::memcpy(dst + headerLength, packet.data() + headerLength + start, length);
  out.size = total;

  SetLengths(dst, layout, total);
  if (layout.v4) {
    Store16(dst + 4, static_cast<std::uint16_t>(Load16(dst + 4) + index));  // identification
    FillIpv4Checksum(dst, layout.ipLength);
  }
  std::uint8_t* tcp = dst + layout.ipLength;
  Store32(tcp + 4, static_cast<std::uint32_t>(Load32(tcp + 4) + start));
  const bool last = start + length >= payload;
  if (!last) tcp[13] = static_cast<std::uint8_t>(tcp[13] & ~(kTcpFin | kTcpPsh));
  if (index > 0) tcp[13] = static_cast<std::uint8_t>(tcp[13] & ~kTcpCwr);
  FillTcpChecksum(dst, layout, total - layout.ipLength);
  return true;
}

std::span<const std::uint8_t> TcpPayload(std::span<const std::uint8_t> packet) {
  TcpLayout layout;
  if (!ParseTcp(packet, layout)) return {};
  return packet.subspan(layout.HeaderLength());
}

namespace {

// A TCP segment that may be joined with others: plain data with ACK, no IP options or
// fragments, a correct checksum.
bool Joinable(std::span<const std::uint8_t> p, TcpLayout& layout) {
  if (!ParseTcp(p, layout)) return false;
  if (layout.v4 && (layout.ipLength != 20 || (Load16(p.data() + 6) & 0x3fff) != 0 || (p[6] & 0x40) == 0)) return false;
  const std::uint8_t flags = p[layout.ipLength + 13];
  if ((flags & kTcpAck) == 0 || (flags & (kTcpSyn | kTcpFin | kTcpRst | kTcpUrg | kTcpCwr)) != 0) return false;
  return p.size() > layout.HeaderLength() && TcpChecksumValid(p, layout);
}

// Same flow and same header fields apart from lengths, identification, checksums, sequence
// number and the push flag.
bool SameHeaders(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, const TcpLayout& layout) {
  const std::uint8_t* x = a.data();
  const std::uint8_t* y = b.data();
  if (layout.v4) {
    if (x[1] != y[1] || x[6] != y[6] || x[8] != y[8] || std::memcmp(x + 12, y + 12, 8) != 0) return false;
  } else if (std::memcmp(x, y, 4) != 0 || x[7] != y[7] || std::memcmp(x + 8, y + 8, 32) != 0) {
    return false;
  }
  const std::uint8_t* tx = x + layout.ipLength;
  const std::uint8_t* ty = y + layout.ipLength;
  return std::memcmp(tx, ty, 4) == 0 && std::memcmp(tx + 8, ty + 8, 5) == 0 &&
         ((tx[13] ^ ty[13]) & ~kTcpPsh) == 0 && std::memcmp(tx + 14, ty + 14, 2) == 0 &&
         std::memcmp(tx + 18, ty + 18, layout.tcpLength - 18) == 0;
}

struct OpenFlow {
  std::size_t result;      // index into the coalesced packets
  std::size_t last;        // index of the flow's latest packet
  TcpLayout layout;
  std::uint32_t nextSeq;
  std::size_t segment;     // payload length of the first member
  std::size_t total;       // IP length so far
  bool closed;
};

}  // namespace

std::vector<CoalescedPacket> CoalesceTcp(std::span<PacketBuffer> bufs, std::size_t offset) {
  std::vector<CoalescedPacket> out;
  std::vector<OpenFlow> flows;
  auto packetAt = [&](std::size_t i) { return std::span<std::uint8_t>(bufs[i].data + offset, bufs[i].size); };
  for (std::size_t i = 0; i < bufs.size(); ++i) {
    const auto p = packetAt(i);
    TcpLayout layout;
    if (!Joinable(p, layout)) {
      out.push_back(CoalescedPacket{i, {}, {}});
      continue;
    }
    const std::uint8_t* tcp = p.data() + layout.ipLength;
    const std::size_t payload = p.size() - layout.HeaderLength();
    const std::uint32_t seq = Load32(tcp + 4);
    OpenFlow* match = nullptr;
    const std::size_t searched = std::min(flows.size(), kOpenFlowsSearched);
    for (std::size_t k = flows.size(); k > flows.size() - searched; --k) {
      OpenFlow& f = flows[k - 1];
      if (f.layout.v4 == layout.v4 && f.layout.tcpLength == layout.tcpLength &&
          SameHeaders(packetAt(f.last), p, layout)) {
        match = &f;
        break;
      }
    }
    if (match != nullptr && !match->closed && match->nextSeq == seq && payload <= match->segment &&
        match->total + payload <= kMaxIpPacket && out[match->result].appended.size() + 1 < kMaxJoined) {
      out[match->result].appended.push_back(i);
      match->last = i;
      match->nextSeq = seq + static_cast<std::uint32_t>(payload);
      match->total += payload;
      match->closed = payload < match->segment || (tcp[13] & kTcpPsh) != 0;
      continue;
    }
    if (match != nullptr) match->closed = true;  // the flow goes on in a new packet
    out.push_back(CoalescedPacket{i, {}, {}});
    flows.push_back(OpenFlow{out.size() - 1, i, layout, seq + static_cast<std::uint32_t>(payload), payload, p.size(),
                             (tcp[13] & kTcpPsh) != 0});
  }

  for (const OpenFlow& f : flows) {
    CoalescedPacket& c = out[f.result];
    if (c.appended.empty()) continue;
    std::uint8_t* ip = bufs[c.first].data + offset;
    std::uint8_t* tcp = ip + f.layout.ipLength;
    const std::uint8_t lastFlags = bufs[c.appended.back()].data[offset + f.layout.ipLength + 13];
    tcp[13] = static_cast<std::uint8_t>((tcp[13] & ~kTcpPsh) | (lastFlags & kTcpPsh));
    SetLengths(ip, f.layout, f.total);
    if (f.layout.v4) FillIpv4Checksum(ip, f.layout.ipLength);
    // Partial checksum: the pseudo-header sum, which the receiving stack completes.
    const std::uint16_t pseudo = Fold(PseudoHeaderSum(ip, f.layout.v4, f.total - f.layout.ipLength));
    StoreChecksum(tcp + kTcpChecksumOffset, pseudo);
    c.header.flags = kVirtioNeedsChecksum;
    c.header.gsoType = f.layout.v4 ? kVirtioGsoTcpV4 : kVirtioGsoTcpV6;
    c.header.headerLength = static_cast<std::uint16_t>(f.layout.HeaderLength());
    c.header.gsoSize = static_cast<std::uint16_t>(f.segment);
    c.header.checksumStart = static_cast<std::uint16_t>(f.layout.ipLength);
    c.header.checksumOffset = kTcpChecksumOffset;
  }
  return out;
}

}  // namespace wg
