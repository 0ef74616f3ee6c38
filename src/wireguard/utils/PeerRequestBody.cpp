#include "wireguard/utils/PeerRequestBody.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace utils {
namespace {

// The inside of a JSON string literal holding text.
std::string Escaped(std::string_view text) {
  const std::string quoted =
      nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

std::string PeerRequestBody(std::string_view publicKey, std::string_view uid) {
  return fmt::format("{{\n        \"clientPublicKey\": \"{}\",\n\t\t\"uid\": \"{}\"\n    }}", Escaped(publicKey),
                     Escaped(uid));
}

std::string PeerRequestBody(std::string_view publicKey, std::string_view podName, std::string_view uid) {
  return fmt::format(
      "{{\n        \"clientPublicKey\": \"{}\",\n        \"podName\": \"{}\",\n\t\t\"uid\": \"{}\"\n    }}",
      Escaped(publicKey), Escaped(podName), Escaped(uid));
}

}  // namespace utils
