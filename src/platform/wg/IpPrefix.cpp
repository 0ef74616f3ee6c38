#include "platform/wg/IpPrefix.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <charconv>

namespace wg {

std::optional<IpPrefix> IpPrefix::Parse(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string host(text.substr(0, slash));
  const std::string_view bitsText = text.substr(slash + 1);
  unsigned bits = 0;
  auto [end, ec] = std::from_chars(bitsText.data(), bitsText.data() + bitsText.size(), bits);
  if (bitsText.empty() || bitsText.size() > 3 || ec != std::errc() || end != bitsText.data() + bitsText.size()) {
    return std::nullopt;
  }
  IpPrefix p;
  if (inet_pton(AF_INET, host.c_str(), p.address.data()) == 1) {
    if (bits > 32) return std::nullopt;
    p.isV4 = true;
  } else if (inet_pton(AF_INET6, host.c_str(), p.address.data()) == 1) {
    if (bits > 128) return std::nullopt;
    p.isV4 = false;
  } else {
    return std::nullopt;
  }
  p.bits = static_cast<std::uint8_t>(bits);
  const std::size_t length = p.isV4 ? 4 : 16;
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t bitBase = i * 8;
    if (bitBase >= bits) {
      p.address[i] = 0;
    } else if (bits - bitBase < 8) {
      p.address[i] = static_cast<std::uint8_t>(p.address[i] & (0xff << (8 - (bits - bitBase))));
    }
  }
  return p;
}

std::string IpPrefix::ToString() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(isV4 ? AF_INET : AF_INET6, address.data(), buf, sizeof buf);
  return fmt::format("{}/{}", buf, bits);
}

}  // namespace wg
