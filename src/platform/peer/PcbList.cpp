#include "platform/peer/PcbList.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace peer {
namespace {

template <typename T>
T At(std::span<const std::uint8_t> record, std::size_t offset) {
  T value;
  std::memcpy(&value, record.data() + offset, sizeof value);
  return value;
}

bool SameAddress(std::span<const std::uint8_t> inpcb, std::size_t offset, const sockaddr_storage& side) {
  const std::uint8_t version = inpcb[pcb::kInpcbVersionFlag];
  if (side.ss_family == AF_INET && (version & pcb::kIpv4)) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(side);
    return std::memcmp(inpcb.data() + offset + 12, &in.sin_addr, 4) == 0;
  }
  if (side.ss_family == AF_INET6 && (version & pcb::kIpv6)) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(side);
    return std::memcmp(inpcb.data() + offset, &in6.sin6_addr, 16) == 0;
  }
  return false;
}

in_port_t PortOf(const sockaddr_storage& side) {
  return side.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(side).sin6_port
                                    : reinterpret_cast<const sockaddr_in&>(side).sin_port;
}

// The client's side: its local end is the client's address, its foreign end ours.
bool IsClientSide(std::span<const std::uint8_t> inpcb, const Endpoints& endpoints) {
  return At<in_port_t>(inpcb, pcb::kInpcbLocalPort) == PortOf(endpoints.client) &&
         At<in_port_t>(inpcb, pcb::kInpcbForeignPort) == PortOf(endpoints.server) &&
         SameAddress(inpcb, pcb::kInpcbLocalAddress, endpoints.client) &&
         SameAddress(inpcb, pcb::kInpcbForeignAddress, endpoints.server);
}

}  // namespace

pid_t ProcessToJudge(const SocketProcess& socket) {
  return socket.effectivePid > 0 ? socket.effectivePid : std::max(socket.lastPid, pid_t{0});
}

// The kernel writes each socket's group starting with its protocol control block; the other
// records follow in their own order, and one whose socket is gone (TIME_WAIT) comes with kind 0
// (its buffer records), so a group is known by where it starts, not by which kinds it holds.
base::Result<SocketProcess> FindClientSocket(std::span<const std::uint8_t> records, const Endpoints& endpoints) {
  if (records.size() < pcb::kListHeaderSize) return base::Fail("pcblist_n: no list header");
  const auto padded = [](std::uint32_t length) { return (std::size_t{length} + 7) & ~std::size_t{7}; };
  constexpr std::uint32_t kKnown =
      pcb::kSocket | pcb::kReceiveBuffer | pcb::kSendBuffer | pcb::kStatistics | pcb::kInpcb | pcb::kTcpcb;
  std::size_t offset = padded(At<std::uint32_t>(records, 0));
  std::uint32_t seen = 0;  // the kinds of the group under way; 0 before the first
  std::span<const std::uint8_t> socket, inpcb;
  int matches = 0;
  SocketProcess found;
  // The group under way is complete: is it the client's end?
  const auto finish = [&]() -> base::Result<void> {
    if (seen == 0 || !IsClientSide(inpcb, endpoints)) return {};
    if ((seen & pcb::kSocket) == 0) return base::Fail("pcblist_n: the client's socket has no socket record");
    ++matches;
    found = {.lastPid = At<pid_t>(socket, pcb::kSocketLastPid),
             .effectivePid = At<pid_t>(socket, pcb::kSocketEffectivePid),
             .uid = At<uid_t>(socket, pcb::kSocketUid)};
    return {};
  };
  while (offset + 8 <= records.size()) {
    const auto length = At<std::uint32_t>(records, offset);
    const auto kind = At<std::uint32_t>(records, offset + 4);
    if (length <= pcb::kListHeaderSize) break;  // the trailer
    if (offset + length > records.size()) return base::Fail("pcblist_n: record cut short");
    const auto record = records.subspan(offset, length);
    offset += padded(length);
    if ((kind & kKnown) == 0 || (kind & (kind - 1)) != 0) continue;  // kind 0, or one this reading does not know
    if (kind == pcb::kInpcb) {
      if (auto done = finish(); !done) return base::Fail(done.error());
      if (length < pcb::kInpcbMinSize) return base::Fail("pcblist_n: short protocol control block");
      seen = pcb::kInpcb;
      inpcb = record;
      continue;
    }
    if (seen == 0) return base::Fail(fmt::format("pcblist_n: record kind {:#x} before any socket", kind));
    if (seen & kind) return base::Fail(fmt::format("pcblist_n: record kind {:#x} twice for one socket", kind));
    seen |= kind;
    if (kind == pcb::kSocket) {
      if (length < pcb::kSocketMinSize) return base::Fail("pcblist_n: short socket record");
      socket = record;
    }
  }
  if (auto done = finish(); !done) return base::Fail(done.error());
  if (matches == 0) return base::Fail("pcblist_n: no socket has the client's addresses");
  if (matches > 1) return base::Fail(fmt::format("pcblist_n: {} sockets have the client's addresses", matches));
  return found;
}

}  // namespace peer
