// The per-packet work of the data path: sealing and opening transport messages, and the TCP
// segmentation and coalescing around the TUN device.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/wg/Keypair.h"
#include "platform/wg/Messages.h"
#include "platform/wg/TunOffload.h"

namespace {

using namespace wg;

SessionKeys Keys(bool initiator) {
  SessionKeys k;
  k.send.fill(initiator ? 1 : 2);
  k.receive.fill(initiator ? 2 : 1);
  k.isInitiator = initiator;
  return k;
}

void BM_SealTransport(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Keypair keypair(Keys(true), TimePoint{});
  std::vector<std::uint8_t> buffer(kTransportOverhead + size, 0x5a);
  std::uint64_t counter = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(keypair.Seal(counter++, buffer.data(), size));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SealTransport)->Arg(64)->Arg(512)->Arg(1424);

void BM_OpenTransport(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Keypair sender(Keys(true), TimePoint{});
  Keypair receiver(Keys(false), TimePoint{});
  std::vector<std::uint8_t> sealed(kTransportOverhead + size, 0x5a);
  sender.Seal(7, sealed.data(), size);
  std::vector<std::uint8_t> work(sealed.size());
  for (auto _ : state) {
    std::memcpy(work.data(), sealed.data(), sealed.size());  // decryption is in place
    benchmark::DoNotOptimize(receiver.Open(work));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_OpenTransport)->Arg(64)->Arg(512)->Arg(1424);

// A 64 KiB TCP super-packet from the host, as the TUN device hands it over with TSO.
std::vector<std::uint8_t> SuperPacket() {
  std::vector<std::uint8_t> p(20 + 32 + 1368 * 47, 0x33);
  std::fill_n(p.begin(), 20 + 32, 0);
  std::fill_n(p.begin() + 20 + 20, 12, 1);  // TCP options: no-ops
  p[0] = 0x45;
  p[2] = static_cast<std::uint8_t>(p.size() >> 8);
  p[3] = static_cast<std::uint8_t>(p.size());
  p[6] = 0x40;
  p[8] = 64;
  p[9] = 6;
  p[20 + 12] = 8 << 4;
  p[20 + 13] = 0x10;
  return p;
}

void BM_SegmentSuperPacket(benchmark::State& state) {
  const auto super = SuperPacket();
  VirtioNetHeader header;
  header.flags = kVirtioNeedsChecksum;
  header.gsoType = kVirtioGsoTcpV4;
  header.gsoSize = 1368;
  const std::size_t count = SegmentCount(header, super);
  std::vector<std::vector<std::uint8_t>> storage(count, std::vector<std::uint8_t>(2048));
  std::vector<PacketBuffer> out;
  for (auto& s : storage) out.push_back(PacketBuffer{s.data(), s.size(), 0});
  for (auto _ : state) {
    for (std::size_t i = 0; i < count; ++i) WriteSegment(header, super, i, out[i], 16);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * super.size()));
}
BENCHMARK(BM_SegmentSuperPacket);

void BM_CoalesceSegments(benchmark::State& state) {
  const auto super = SuperPacket();
  VirtioNetHeader header;
  header.gsoType = kVirtioGsoTcpV4;
  header.gsoSize = 1368;
  const std::size_t count = SegmentCount(header, super);
  std::vector<std::vector<std::uint8_t>> segments(count, std::vector<std::uint8_t>(2048));
  std::vector<PacketBuffer> original;
  for (std::size_t i = 0; i < count; ++i) {
    original.push_back(PacketBuffer{segments[i].data(), segments[i].size(), 0});
    WriteSegment(header, super, i, original[i], 16);
  }
  std::vector<std::vector<std::uint8_t>> work = segments;
  std::vector<PacketBuffer> bufs = original;
  for (std::size_t i = 0; i < count; ++i) bufs[i].data = work[i].data();
  if (CoalesceTcp(bufs, 16).size() != 1) state.SkipWithError("the segments did not join");
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < count; ++i) {
      std::memcpy(work[i].data(), segments[i].data(), segments[i].size());  // coalescing edits headers
      bufs[i].data = work[i].data();
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(CoalesceTcp(bufs, 16));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * super.size()));
}
BENCHMARK(BM_CoalesceSegments);

}  // namespace
