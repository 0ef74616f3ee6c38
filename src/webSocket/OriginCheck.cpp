#include "webSocket/OriginCheck.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace webSocket {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool ValidPort(std::string_view port) {
  return !port.empty() && port.size() <= 5 && std::ranges::all_of(port, [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

bool CheckOrigin(std::optional<std::string_view> origin) {
  if (!origin) return true;
  const std::string o = Lower(*origin);
  if (o == "file://") return true;
  std::string_view rest;
  if (o.starts_with("http://")) rest = std::string_view(o).substr(7);
  else if (o.starts_with("https://")) rest = std::string_view(o).substr(8);
  else return false;
  // An origin is scheme, host and port only: a path, user part or query means it is not one.
  std::string_view host = rest;
  std::string_view port;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view after = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return false;
      port = after.substr(1);
      if (!ValidPort(port)) return false;
    }
    return host == "::1";
  }
  if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
    if (!ValidPort(port)) return false;
  }
  static constexpr std::array<std::string_view, 2> allowed = {"localhost", "127.0.0.1"};
  return std::ranges::find(allowed, host) != allowed.end();
}

}  // namespace webSocket
