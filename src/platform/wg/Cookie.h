#pragma once
// WireGuard's MAC fields and cookies: mac1 proves the sender knows the receiver's public key;
// under load the responder demands mac2, keyed with a cookie bound to the sender's address that
// it hands out in a cookie reply. Both classes are used by the handshake thread only.
#include <cstdint>
#include <optional>
#include <span>

#include "platform/wg/Constants.h"
#include "platform/wg/Endpoint.h"
#include "platform/wg/KeyText.h"
#include "platform/wg/Messages.h"

namespace wg {

// Receiving side of the MACs, keyed by the device's own public key.
class CookieChecker {
 public:
  explicit CookieChecker(Duration refreshTime) : refreshTime_(refreshTime) {}
  void SetPublicKey(const Key& ownPublicKey);

  // msg is a whole initiation or response.
  bool CheckMac1(std::span<const std::uint8_t> msg) const;
  bool CheckMac2(std::span<const std::uint8_t> msg, const Endpoint& source, TimePoint now);
  // The reply to msg from source; receiverIndex is the sender index msg carries.
  MessageCookieReply CreateReply(std::span<const std::uint8_t> msg, std::uint32_t receiverIndex,
                                 const Endpoint& source, TimePoint now);

 private:
  Bytes16 CookieFor(const Endpoint& source, TimePoint now);

  Duration refreshTime_;
  Key mac1Key_{};
  Key cookieKey_{};
  Key secret_{};
  std::optional<TimePoint> secretSetAt_;
};

// Sending side, per peer, keyed by the peer's public key.
class CookieGenerator {
 public:
  explicit CookieGenerator(Duration refreshTime) : refreshTime_(refreshTime) {}
  void SetPeerPublicKey(const Key& peerPublicKey);

  // Fills mac1 and, while a fresh cookie is held, mac2 of a whole outgoing initiation or response.
  void AddMacs(std::span<std::uint8_t> msg, TimePoint now);
  // Takes the cookie from a reply to the last message given to AddMacs.
  bool ConsumeReply(const MessageCookieReply& reply, TimePoint now);

 private:
  Duration refreshTime_;
  Key mac1Key_{};
  Key cookieKey_{};
  Bytes16 cookie_{};
  std::optional<TimePoint> cookieSetAt_;
  std::optional<Bytes16> lastMac1_;
};

}  // namespace wg
