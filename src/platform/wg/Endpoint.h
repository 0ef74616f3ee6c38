#pragma once
// A UDP peer address (IPv4 or IPv6 and port), as the UAPI writes it: "1.2.3.4:51820", "[::1]:51820".
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wg {

class Endpoint {
 public:
  Endpoint() = default;
  // An IP literal and a port; no host names. IPv4-mapped IPv6 addresses become IPv4.
  static std::optional<Endpoint> Parse(std::string_view text);
  // From a socket address of family AF_INET or AF_INET6; nullopt for anything else.
  static std::optional<Endpoint> FromSockaddr(const sockaddr* addr, socklen_t len);

  std::string ToString() const;
  bool IsV4() const { return addr_.v4.sin_family == AF_INET; }
  std::uint16_t Port() const;
  // The address bytes: 4 for IPv4, 16 for IPv6.
  std::span<const std::uint8_t> Address() const;
  const sockaddr* Sockaddr() const { return &addr_.any; }
  socklen_t SockaddrLength() const;

  bool operator==(const Endpoint& other) const;

 private:
  union {
    sockaddr any;
    sockaddr_in v4;
    sockaddr_in6 v6;
  } addr_{};
};

}  // namespace wg
