#include <gtest/gtest.h>

#include <cstring>

#include "TestPackets.h"
#include "platform/wg/TunOffload.h"

namespace wgtest {
namespace {

using namespace wg;

constexpr std::uint8_t kAck = 0x10;
constexpr std::uint8_t kPsh = 0x08;
constexpr std::uint8_t kFin = 0x01;
constexpr std::size_t kOffset = 16;

std::vector<std::uint8_t> Payload(std::size_t n, std::uint8_t seed = 0) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return out;
}

// Buffers of packets at kOffset, as the device hands them to the TUN device.
struct Batch {
  std::vector<std::vector<std::uint8_t>> storage;
  std::vector<PacketBuffer> bufs;
  void Add(const std::vector<std::uint8_t>& packet) {
    storage.emplace_back(kOffset + 2048);
    std::memcpy(storage.back().data() + kOffset, packet.data(), packet.size());
    bufs.push_back(PacketBuffer{storage.back().data(), storage.back().size(), packet.size()});
  }
  void Reserve(std::size_t n) {
    storage.reserve(n);
    bufs.reserve(n);
  }
  std::vector<std::uint8_t> Packet(std::size_t i) const {
    return {bufs[i].data + kOffset, bufs[i].data + kOffset + bufs[i].size};
  }
};

VirtioNetHeader TsoHeader(bool v4, std::uint16_t mss) {
  VirtioNetHeader h;
  h.flags = kVirtioNeedsChecksum;
  h.gsoType = v4 ? kVirtioGsoTcpV4 : kVirtioGsoTcpV6;
  h.gsoSize = mss;
  return h;
}

std::vector<std::vector<std::uint8_t>> Split(const VirtioNetHeader& h, const std::vector<std::uint8_t>& super) {
  const std::size_t count = SegmentCount(h, super);
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<std::uint8_t> room(kOffset + 2048);
    PacketBuffer b{room.data(), room.size(), 0};
    EXPECT_TRUE(WriteSegment(h, super, i, b, kOffset));
    out.emplace_back(room.data() + kOffset, room.data() + kOffset + b.size);
  }
  return out;
}

TEST(TunOffload, SplitsTcpSuperPacketsIntoValidSegments) {
  for (const bool v4 : {true, false}) {
    const char* src = v4 ? "10.0.0.1" : "fd00::1";
    const char* dst = v4 ? "10.0.0.2" : "fd00::2";
    const auto payload = Payload(2500);
    const auto super = TcpPacket(src, dst, 1000, kAck | kPsh | kFin, payload);
    const auto segments = Split(TsoHeader(v4, 1000), super);
    ASSERT_EQ(segments.size(), 3u);
    const std::size_t headers = (v4 ? 20 : 40) + 32;
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& s = segments[i];
      const std::size_t expected = i < 2 ? 1000 : 500;
      ASSERT_EQ(s.size(), headers + expected);
      const std::uint8_t* tcp = s.data() + (v4 ? 20 : 40);
      EXPECT_EQ(Get32(tcp + 4), 1000 + i * 1000) << "sequence number";
      EXPECT_EQ(tcp[13], i < 2 ? kAck : (kAck | kPsh | kFin)) << "push and fin only on the last";
      EXPECT_TRUE(std::equal(s.begin() + static_cast<long>(headers), s.end(), payload.begin() + static_cast<long>(i * 1000)));
      EXPECT_EQ(Get16(tcp + 16), TransportChecksum(s)) << "tcp checksum of segment " << i;
      if (v4) {
        EXPECT_EQ(Get16(s.data() + 2), s.size());
        EXPECT_EQ(Get16(s.data() + 4), 0x1234 + i) << "identification";
        EXPECT_EQ(InternetChecksum({s.data(), 20}), 0) << "ip header checksum";
      } else {
        EXPECT_EQ(Get16(s.data() + 4), s.size() - 40);
      }
    }
  }
}

// A packet as the kernel hands it over with its checksum left to us: the pseudo-header sum in
// the transport checksum field, and the header pointing at it.
VirtioNetHeader LeaveChecksumToUs(std::vector<std::uint8_t>& packet) {
  const bool v4 = (packet[0] >> 4) == 4;
  const std::size_t ip = v4 ? 20 : 40;
  const std::uint8_t protocol = v4 ? packet[9] : packet[6];
  VirtioNetHeader h;
  h.flags = kVirtioNeedsChecksum;
  h.checksumStart = static_cast<std::uint16_t>(ip);
  h.checksumOffset = protocol == 6 ? 16 : 6;
  std::uint32_t pseudo = protocol + static_cast<std::uint32_t>(packet.size() - ip);
  for (std::size_t i = v4 ? 12 : 8; i < ip; i += 2) pseudo += Get16(packet.data() + i);
  while (pseudo >> 16) pseudo = (pseudo & 0xffff) + (pseudo >> 16);
  Put16(packet.data() + ip + h.checksumOffset, static_cast<std::uint16_t>(pseudo));
  return h;
}

TEST(TunOffload, CompletesChecksumsLeftToUs) {
  auto packet = UdpPacket("10.0.0.1", "10.0.0.2", "checksum me", 1111, 2222);
  const std::uint16_t good = Get16(packet.data() + 26);
  const auto segments = Split(LeaveChecksumToUs(packet), packet);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(Get16(segments[0].data() + 26), good);
}

TEST(TunOffload, ZeroUdpChecksumsGoOutAsAllOnesAndTcpOnesStayZero) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> packet;
    std::uint16_t expected;
  };
  // The first two payload bytes, at an even offset, are set so that the checksum comes out zero.
  Case cases[] = {{"udp over ipv4", UdpPacket("10.0.0.1", "10.0.0.2", std::string(20, '\0')), 0xffff},
                  {"udp over ipv6", UdpPacket("fd00::1", "fd00::2", std::string(20, '\0')), 0xffff},
                  {"tcp over ipv4", TcpPacket("10.0.0.1", "10.0.0.2", 1, kAck, std::vector<std::uint8_t>(20)), 0},
                  {"tcp over ipv6", TcpPacket("fd00::1", "fd00::2", 1, kAck, std::vector<std::uint8_t>(20)), 0}};
  for (Case& c : cases) {
    const bool v4 = (c.packet[0] >> 4) == 4;
    const bool tcp = (v4 ? c.packet[9] : c.packet[6]) == 6;
    const std::size_t field = (v4 ? 20 : 40) + (tcp ? 16 : 6);
    const std::size_t payload = (v4 ? 20 : 40) + (tcp ? 32 : 8);
    Put16(c.packet.data() + payload, TransportChecksum(c.packet));
    ASSERT_EQ(TransportChecksum(c.packet), 0) << c.name;
    const auto segments = Split(LeaveChecksumToUs(c.packet), c.packet);
    ASSERT_EQ(segments.size(), 1u) << c.name;
    EXPECT_EQ(Get16(segments[0].data() + field), c.expected) << c.name;
  }
}

TEST(TunOffload, RefusesMalformedOffloadedPackets) {
  const auto udp = UdpPacket("10.0.0.1", "10.0.0.2", "not tcp");
  EXPECT_EQ(SegmentCount(TsoHeader(true, 100), udp), 0u);
  const auto v6 = TcpPacket("fd00::1", "fd00::2", 1, kAck, Payload(10));
  EXPECT_EQ(SegmentCount(TsoHeader(true, 100), v6), 0u) << "TCPv4 offload of an IPv6 packet";
  EXPECT_EQ(SegmentCount(TsoHeader(true, 0), TcpPacket("10.0.0.1", "10.0.0.2", 1, kAck, Payload(10))), 0u);
  EXPECT_EQ(SegmentCount(VirtioNetHeader{}, {}), 0u);
}

TEST(TunOffload, JoinsConsecutiveSegmentsBackIntoOneSuperPacket) {
  for (const bool v4 : {true, false}) {
    const char* src = v4 ? "10.0.0.1" : "fd00::1";
    const char* dst = v4 ? "10.0.0.2" : "fd00::2";
    const auto payload = Payload(4200, 3);
    const auto super = TcpPacket(src, dst, 50, kAck | kPsh, payload);
    Batch batch;
    for (const auto& s : Split(TsoHeader(v4, 1400), super)) batch.Add(s);
    const auto joined = CoalesceTcp(batch.bufs, kOffset);
    ASSERT_EQ(joined.size(), 1u);
    const CoalescedPacket& c = joined[0];
    EXPECT_EQ(c.first, 0u);
    EXPECT_EQ(c.appended, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(c.header.gsoType, v4 ? kVirtioGsoTcpV4 : kVirtioGsoTcpV6);
    EXPECT_EQ(c.header.gsoSize, 1400);
    EXPECT_EQ(c.header.flags, kVirtioNeedsChecksum);
    EXPECT_EQ(c.header.checksumStart, v4 ? 20 : 40);
    EXPECT_EQ(c.header.checksumOffset, 16);

    // Gather it as the write does and finish the checksum as the host does: the original.
    std::vector<std::uint8_t> gathered = batch.Packet(0);
    for (std::size_t i : c.appended) {
      const auto packet = batch.Packet(i);
      const auto p = TcpPayload(packet);
      gathered.insert(gathered.end(), p.begin(), p.end());
    }
    ASSERT_EQ(gathered.size(), super.size());
    const std::size_t field = (v4 ? 20 : 40) + 16;
    const std::size_t ip = v4 ? 20 : 40;
    std::vector<std::uint8_t> zeroed = gathered;
    zeroed[field] = zeroed[field + 1] = 0;
    std::uint32_t sum = static_cast<std::uint16_t>(~InternetChecksum({zeroed.data() + ip, zeroed.size() - ip}));
    sum += Get16(gathered.data() + field);  // the pseudo-header part the field holds
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    std::vector<std::uint8_t> expected = super;
    EXPECT_EQ(static_cast<std::uint16_t>(~sum), Get16(super.data() + field)) << "completed checksum";
    gathered[field] = expected[field];
    gathered[field + 1] = expected[field + 1];
    if (v4) {
      EXPECT_EQ(InternetChecksum({gathered.data(), 20}), 0);
      gathered[4] = expected[4];  // identification of the first segment is kept
      gathered[5] = expected[5];
      gathered[10] = expected[10];
      gathered[11] = expected[11];
    }
    EXPECT_EQ(gathered, expected);
  }
}

TEST(TunOffload, JoinsOnlyWhatFollowsExactly) {
  const auto p = Payload(1000);
  const auto seg = [&](std::uint32_t seq, std::uint8_t flags = kAck, std::uint16_t port = 40000, std::size_t n = 1000) {
    return TcpPacket("10.0.0.1", "10.0.0.2", seq, flags, std::span(p).first(n), port);
  };
  struct Case {
    const char* name;
    std::vector<std::vector<std::uint8_t>> packets;
    std::vector<std::vector<std::size_t>> groups;  // first, then appended
  };
  auto badChecksum = seg(2000);
  badChecksum.back() ^= 1;
  const Case cases[] = {
      {"in order", {seg(1000), seg(2000), seg(3000)}, {{0, 1, 2}}},
      {"gap", {seg(1000), seg(3000)}, {{0}, {1}}},
      {"two flows interleaved", {seg(1000), seg(5000, kAck, 40001), seg(2000), seg(6000, kAck, 40001)}, {{0, 2}, {1, 3}}},
      {"push ends a packet", {seg(1000, kAck | kPsh), seg(2000)}, {{0}, {1}}},
      {"push joins as the last", {seg(1000), seg(2000, kAck | kPsh), seg(3000)}, {{0, 1}, {2}}},
      {"shorter ends a packet", {seg(1000, kAck, 40000, 500), seg(1500)}, {{0}, {1}}},
      {"longer than the first", {seg(1000, kAck, 40000, 500), seg(1500, kAck, 40000, 1000)}, {{0}, {1}}},
      {"fin is never joined", {seg(1000), seg(2000, kAck | kFin)}, {{0}, {1}}},
      {"bad checksum", {seg(1000), badChecksum, seg(3000)}, {{0}, {1}, {2}}},
      {"not tcp", {UdpPacket("10.0.0.1", "10.0.0.2", "x"), seg(1000)}, {{0}, {1}}},
  };
  for (const Case& c : cases) {
    Batch batch;
    for (const auto& packet : c.packets) batch.Add(packet);
    std::vector<std::vector<std::size_t>> got;
    for (const CoalescedPacket& j : CoalesceTcp(batch.bufs, kOffset)) {
      got.push_back({j.first});
      got.back().insert(got.back().end(), j.appended.begin(), j.appended.end());
      if (j.appended.empty()) {
        EXPECT_EQ(j.header.gsoType, kVirtioGsoNone) << c.name;
      }
    }
    EXPECT_EQ(got, c.groups) << c.name;
  }
}

TEST(TunOffload, JoinedPacketsStayWithinTheIpLimit) {
  const auto p = Payload(1400);
  Batch batch;
  batch.Reserve(60);
  for (std::uint32_t i = 0; i < 60; ++i) batch.Add(TcpPacket("10.0.0.1", "10.0.0.2", 1 + i * 1400, kAck, p));
  const auto joined = CoalesceTcp(batch.bufs, kOffset);
  ASSERT_EQ(joined.size(), 2u);
  const std::size_t firstTotal = (joined[0].appended.size() + 1) * 1400 + 52;
  EXPECT_LE(firstTotal, 65535u);
  EXPECT_GT(firstTotal + 1400, 65535u) << "filled up to the limit";
}

}  // namespace
}  // namespace wgtest
