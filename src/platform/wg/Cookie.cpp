#include "platform/wg/Cookie.h"

#include <array>

#include "platform/crypto/Blake2s.h"
#include "platform/crypto/ConstantTime.h"
#include "platform/crypto/Random.h"
#include "platform/crypto/X25519.h"
#include "platform/crypto/XChaCha20Poly1305.h"

namespace wg {
namespace {

constexpr std::size_t kMacSize = 16;

crypto::Bytes Label(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

Key LabelledKey(std::string_view label, const Key& publicKey) { return crypto::Blake2s({Label(label), publicKey}); }

// mac1 covers everything before it; mac2 everything before mac2.
std::span<const std::uint8_t> Mac1Input(std::span<const std::uint8_t> msg) { return msg.first(msg.size() - 2 * kMacSize); }
std::span<const std::uint8_t> Mac2Input(std::span<const std::uint8_t> msg) { return msg.first(msg.size() - kMacSize); }
std::span<const std::uint8_t> Mac1Of(std::span<const std::uint8_t> msg) { return msg.subspan(msg.size() - 2 * kMacSize, kMacSize); }
std::span<const std::uint8_t> Mac2Of(std::span<const std::uint8_t> msg) { return msg.subspan(msg.size() - kMacSize, kMacSize); }

Bytes16 Mac(crypto::Bytes key, std::initializer_list<crypto::Bytes> parts) {
  Bytes16 out{};
  crypto::KeyedBlake2s(key, parts, out);
  return out;
}

// The sender's address as the cookie binds it: address bytes, then the port in network order.
std::array<std::uint8_t, 18> SourceBytes(const Endpoint& source, std::size_t& length) {
  std::array<std::uint8_t, 18> out{};
  const auto addr = source.Address();
  std::copy(addr.begin(), addr.end(), out.begin());
  out[addr.size()] = static_cast<std::uint8_t>(source.Port() >> 8);
  out[addr.size() + 1] = static_cast<std::uint8_t>(source.Port());
  length = addr.size() + 2;
  return out;
}

}  // namespace

void CookieChecker::SetPublicKey(const Key& ownPublicKey) {
  mac1Key_ = LabelledKey("mac1----", ownPublicKey);
  cookieKey_ = LabelledKey("cookie--", ownPublicKey);
}

bool CookieChecker::CheckMac1(std::span<const std::uint8_t> msg) const {
  const Bytes16 expected = Mac(mac1Key_, {Mac1Input(msg)});
  return crypto::ConstantTimeEqual(expected, Mac1Of(msg));
}

Bytes16 CookieChecker::CookieFor(const Endpoint& source, TimePoint now) {
  if (!secretSetAt_ || now - *secretSetAt_ > refreshTime_) {
    crypto::SecureRandom(secret_);
    secretSetAt_ = now;
  }
  std::size_t length = 0;
  const auto bytes = SourceBytes(source, length);
  return Mac(secret_, {std::span(bytes).first(length)});
}

bool CookieChecker::CheckMac2(std::span<const std::uint8_t> msg, const Endpoint& source, TimePoint now) {
  Bytes16 cookie = CookieFor(source, now);
  const Bytes16 expected = Mac(cookie, {Mac2Input(msg)});
  crypto::Wipe(cookie);
  return crypto::ConstantTimeEqual(expected, Mac2Of(msg));
}

MessageCookieReply CookieChecker::CreateReply(std::span<const std::uint8_t> msg, std::uint32_t receiverIndex,
                                              const Endpoint& source, TimePoint now) {
  MessageCookieReply reply{};
  StoreLe32(reply.type.data(), kMessageCookieReply);
  StoreLe32(reply.receiver.data(), receiverIndex);
  crypto::SecureRandom(reply.nonce);
  Bytes16 cookie = CookieFor(source, now);
  crypto::XChaCha20Poly1305Seal(cookieKey_, reply.nonce, Mac1Of(msg), cookie, reply.encryptedCookie.data());
  crypto::Wipe(cookie);
  return reply;
}

void CookieGenerator::SetPeerPublicKey(const Key& peerPublicKey) {
  mac1Key_ = LabelledKey("mac1----", peerPublicKey);
  cookieKey_ = LabelledKey("cookie--", peerPublicKey);
  cookieSetAt_.reset();
  lastMac1_.reset();
}

void CookieGenerator::AddMacs(std::span<std::uint8_t> msg, TimePoint now) {
  const Bytes16 mac1 = Mac(mac1Key_, {Mac1Input(msg)});
  std::copy(mac1.begin(), mac1.end(), msg.end() - 2 * kMacSize);
  lastMac1_ = mac1;
  Bytes16 mac2{};
  if (cookieSetAt_ && now - *cookieSetAt_ <= refreshTime_) mac2 = Mac(cookie_, {Mac2Input(msg)});
  std::copy(mac2.begin(), mac2.end(), msg.end() - kMacSize);
}

bool CookieGenerator::ConsumeReply(const MessageCookieReply& reply, TimePoint now) {
  if (!lastMac1_) return false;
  Bytes16 cookie{};
  if (!crypto::XChaCha20Poly1305Open(cookieKey_, reply.nonce, *lastMac1_, reply.encryptedCookie, cookie.data())) {
    return false;
  }
  cookie_ = cookie;
  cookieSetAt_ = now;
  lastMac1_.reset();
  crypto::Wipe(cookie);
  return true;
}

}  // namespace wg
