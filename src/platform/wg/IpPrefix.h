#pragma once
// An IP network as the UAPI's allowed_ip writes it ("10.0.0.0/8", "::/0"), host bits cleared.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wg {

struct IpPrefix {
  std::array<std::uint8_t, 16> address{};  // the first 4 bytes for IPv4
  std::uint8_t bits = 0;
  bool isV4 = true;

  static std::optional<IpPrefix> Parse(std::string_view text);
  std::string ToString() const;
  bool operator==(const IpPrefix&) const = default;
};

}  // namespace wg
