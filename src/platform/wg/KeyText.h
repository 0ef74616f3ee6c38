#pragma once
// Text forms of 32-byte keys: lower-case hex for the UAPI, Base64 for people (log labels).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wg {

using Key = std::array<std::uint8_t, 32>;

std::string KeyToHex(const Key& key);
// Exactly 64 hex digits (either case).
std::optional<Key> KeyFromHex(std::string_view hex);
std::string KeyToBase64(const Key& key);
// "peer(AbCd…WxYz)": enough to tell peers apart in a log.
std::string PeerLabel(const Key& publicKey);

}  // namespace wg
