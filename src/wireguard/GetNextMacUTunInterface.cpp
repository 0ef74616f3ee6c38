#include "wireguard/GetNextMacUTunInterface.h"

#include <charconv>
#include <optional>
#include <fmt/format.h>

#include "platform/net/Interfaces.h"

namespace wireguard {
namespace {

// The unit number that "utun%d" reads from a name: an optional sign and digits after the prefix;
// whatever follows the digits is ignored, as a scan would.
std::optional<long> UnitOf(std::string_view name) {
  if (name.size() < 4 || !name.starts_with("utun")) return std::nullopt;
  std::string_view rest = name.substr(4);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  long unit = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), unit);
  if (ec != std::errc() || end == rest.data()) return std::nullopt;
  return unit;
}

}  // namespace

base::Result<std::string> GetNextMacUTunInterface() {
  auto interfaces = net::ListInterfaces();
  if (!interfaces) return base::Fail(base::Error::Wrap("failed to list network interfaces: ", interfaces.error()));
  long highest = -1;
  for (const auto& i : *interfaces) {
    if (auto unit = UnitOf(i.name); unit && *unit > highest) highest = *unit;
  }
  return fmt::format("utun{}", highest + 1);
}

}  // namespace wireguard
