#include "platform/wg/Endpoint.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <charconv>
#include <cstring>

namespace wg {
namespace {

std::optional<std::uint16_t> ParsePort(std::string_view text) {
  unsigned value = 0;
  if (text.empty() || text.size() > 5) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

bool IsV4Mapped(const in6_addr& a) {
  static constexpr std::uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a.s6_addr, kPrefix, sizeof kPrefix) == 0;
}

}  // namespace

std::optional<Endpoint> Endpoint::Parse(std::string_view text) {
  std::string host;
  std::string_view portText;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = std::string(text.substr(1, close - 1));
    portText = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = std::string(text.substr(0, colon));
    if (host.find(':') != std::string::npos) return std::nullopt;  // IPv6 needs brackets
    portText = text.substr(colon + 1);
  }
  const auto port = ParsePort(portText);
  if (!port) return std::nullopt;
  Endpoint e;
  in_addr a4{};
  in6_addr a6{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) {
    e.addr_.v4.sin_family = AF_INET;
    e.addr_.v4.sin_addr = a4;
    e.addr_.v4.sin_port = htons(*port);
    return e;
  }
  if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = a6;
    sa.sin6_port = htons(*port);
    return FromSockaddr(reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  }
  return std::nullopt;
}

std::optional<Endpoint> Endpoint::FromSockaddr(const sockaddr* addr, socklen_t len) {
  Endpoint e;
  if (addr->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    e.addr_.v4.sin_family = AF_INET;
    e.addr_.v4.sin_addr = in->sin_addr;
    e.addr_.v4.sin_port = in->sin_port;
    return e;
  }
  if (addr->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    if (IsV4Mapped(in6->sin6_addr)) {
      e.addr_.v4.sin_family = AF_INET;
      std::memcpy(&e.addr_.v4.sin_addr, in6->sin6_addr.s6_addr + 12, 4);
      e.addr_.v4.sin_port = in6->sin6_port;
      return e;
    }
    e.addr_.v6.sin6_family = AF_INET6;
    e.addr_.v6.sin6_addr = in6->sin6_addr;
    e.addr_.v6.sin6_port = in6->sin6_port;
    e.addr_.v6.sin6_scope_id = in6->sin6_scope_id;
    return e;
  }
  return std::nullopt;
}

std::string Endpoint::ToString() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (IsV4()) {
    inet_ntop(AF_INET, &addr_.v4.sin_addr, buf, sizeof buf);
    return fmt::format("{}:{}", buf, Port());
  }
  inet_ntop(AF_INET6, &addr_.v6.sin6_addr, buf, sizeof buf);
  return fmt::format("[{}]:{}", buf, Port());
}

std::uint16_t Endpoint::Port() const { return ntohs(IsV4() ? addr_.v4.sin_port : addr_.v6.sin6_port); }

std::span<const std::uint8_t> Endpoint::Address() const {
  if (IsV4()) return {reinterpret_cast<const std::uint8_t*>(&addr_.v4.sin_addr), 4};
  return {addr_.v6.sin6_addr.s6_addr, 16};
}

socklen_t Endpoint::SockaddrLength() const { return IsV4() ? sizeof(sockaddr_in) : sizeof(sockaddr_in6); }

bool Endpoint::operator==(const Endpoint& other) const {
  if (IsV4() != other.IsV4() || Port() != other.Port()) return false;
  const auto a = Address();
  const auto b = other.Address();
  return std::memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace wg
