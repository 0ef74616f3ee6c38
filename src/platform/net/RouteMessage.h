#pragma once
// Reads one message of the macOS routing socket (PF_ROUTE): its header as xnu lays it out, then the
// sockaddrs its address bits name. Portable, so it is tested on any system; the constants are xnu's,
// checked against the Mac's headers where the Mac build compiles MacRouteListener.cpp.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/base/Error.h"
#include "platform/net/RouteEvent.h"

namespace net {
namespace xnu {

inline constexpr std::uint8_t kRtmVersion = 5;

inline constexpr std::uint8_t kRtmAdd = 0x1;
inline constexpr std::uint8_t kRtmDelete = 0x2;
inline constexpr std::uint8_t kRtmChange = 0x3;
inline constexpr std::uint8_t kRtmResolve = 0xb;  // the last type with an rt_msghdr
inline constexpr std::uint8_t kRtmNewAddr = 0xc;
inline constexpr std::uint8_t kRtmDelAddr = 0xd;
inline constexpr std::uint8_t kRtmIfInfo = 0xe;

// The sockaddrs follow the header in the order of these bits.
inline constexpr int kRtaDst = 0x1;
inline constexpr int kRtaGateway = 0x2;
inline constexpr int kRtaNetmask = 0x4;
inline constexpr int kRtaGenmask = 0x8;
inline constexpr int kRtaIfp = 0x10;
inline constexpr int kRtaIfa = 0x20;
inline constexpr int kRtaAuthor = 0x40;
inline constexpr int kRtaBrd = 0x80;
inline constexpr int kRtaxMax = 8;

inline constexpr int kRtfIfScope = 0x1000000;

inline constexpr std::uint8_t kAfInet = 2;
inline constexpr std::uint8_t kAfLink = 18;
inline constexpr std::uint8_t kAfInet6 = 30;

// struct rt_msghdr
inline constexpr std::size_t kRtMsghdrSize = 92;
inline constexpr std::size_t kRtmIndexOffset = 4;
inline constexpr std::size_t kRtmFlagsOffset = 8;
inline constexpr std::size_t kRtmAddrsOffset = 12;
inline constexpr std::size_t kRtmPidOffset = 16;
inline constexpr std::size_t kRtmErrnoOffset = 24;
// struct if_msghdr (its if_data is packed to 4 bytes, with a 32-bit timeval)
inline constexpr std::size_t kIfMsghdrSize = 112;
inline constexpr std::size_t kIfmAddrsOffset = 4;
inline constexpr std::size_t kIfmIndexOffset = 12;
// struct ifa_msghdr
inline constexpr std::size_t kIfaMsghdrSize = 20;
inline constexpr std::size_t kIfamAddrsOffset = 4;
inline constexpr std::size_t kIfamIndexOffset = 12;

// struct sockaddr_in, sockaddr_in6, sockaddr_dl: where the address (or the name) starts.
inline constexpr std::size_t kSinAddrOffset = 4;
inline constexpr std::size_t kSin6AddrOffset = 8;
inline constexpr std::size_t kSdlIndexOffset = 2;
inline constexpr std::size_t kSdlNlenOffset = 5;
inline constexpr std::size_t kSdlDataOffset = 8;

}  // namespace xnu

// The first message in bytes (its rtm_msglen long). Fails on a message cut short, a length that
// cannot hold its header and sockaddrs, and a version other than 5; a type it does not know is kOther.
// ours: the message's rtm_pid is ownPid.
base::Result<RouteEvent> ParseRouteMessage(std::span<const std::uint8_t> bytes, int ownPid);

}  // namespace net
