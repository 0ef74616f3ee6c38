#pragma once
// WireGuard's four message layouts. Every field is a byte array, so the structs have no padding
// and are copied to and from the wire as they are; integers are little-endian.
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

namespace wg {

enum MessageType : std::uint32_t {
  kMessageInitiation = 1,
  kMessageResponse = 2,
  kMessageCookieReply = 3,
  kMessageTransport = 4,
};

using Bytes16 = std::array<std::uint8_t, 16>;
using Bytes32 = std::array<std::uint8_t, 32>;
using Tai64n = std::array<std::uint8_t, 12>;

struct MessageInitiation {
  std::array<std::uint8_t, 4> type;
  std::array<std::uint8_t, 4> sender;
  Bytes32 ephemeral;
  std::array<std::uint8_t, 32 + 16> encryptedStatic;
  std::array<std::uint8_t, 12 + 16> encryptedTimestamp;
  Bytes16 mac1;
  Bytes16 mac2;
};

struct MessageResponse {
  std::array<std::uint8_t, 4> type;
  std::array<std::uint8_t, 4> sender;
  std::array<std::uint8_t, 4> receiver;
  Bytes32 ephemeral;
  Bytes16 encryptedNothing;
  Bytes16 mac1;
  Bytes16 mac2;
};

struct MessageCookieReply {
  std::array<std::uint8_t, 4> type;
  std::array<std::uint8_t, 4> receiver;
  std::array<std::uint8_t, 24> nonce;
  std::array<std::uint8_t, 16 + 16> encryptedCookie;
};

inline constexpr std::size_t kInitiationSize = 148;
inline constexpr std::size_t kResponseSize = 92;
inline constexpr std::size_t kCookieReplySize = 64;
inline constexpr std::size_t kTransportHeaderSize = 16;
inline constexpr std::size_t kTransportOverhead = kTransportHeaderSize + 16;  // header and tag
static_assert(sizeof(MessageInitiation) == kInitiationSize);
static_assert(sizeof(MessageResponse) == kResponseSize);
static_assert(sizeof(MessageCookieReply) == kCookieReplySize);

// Offsets of transport header fields.
inline constexpr std::size_t kTransportReceiverOffset = 4;
inline constexpr std::size_t kTransportCounterOffset = 8;

inline std::uint32_t LoadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint64_t LoadLe64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(LoadLe32(p)) | static_cast<std::uint64_t>(LoadLe32(p + 4)) << 32;
}
inline void StoreLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void StoreLe64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The message type of a datagram whose size fits that type; 0 for anything else.
inline std::uint32_t ClassifyDatagram(std::span<const std::uint8_t> d) {
  if (d.size() < 4) return 0;
  const std::uint32_t type = LoadLe32(d.data());
  switch (type) {
    case kMessageInitiation: return d.size() == kInitiationSize ? type : 0;
    case kMessageResponse: return d.size() == kResponseSize ? type : 0;
    case kMessageCookieReply: return d.size() == kCookieReplySize ? type : 0;
    case kMessageTransport: return d.size() >= kTransportOverhead ? type : 0;
    default: return 0;
  }
}

template <typename Message>
Message ReadMessage(std::span<const std::uint8_t> d) {
  Message m;
  std::memcpy(&m, d.data(), sizeof m);
  return m;
}

template <typename Message>
std::span<const std::uint8_t> MessageBytes(const Message& m) {
  return {reinterpret_cast<const std::uint8_t*>(&m), sizeof m};
}

}  // namespace wg
