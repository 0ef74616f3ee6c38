#include "watchdog/RequestGuard.h"

#include <cstdint>
#include <span>

#include <boost/algorithm/string/predicate.hpp>

#include "platform/crypto/ConstantTime.h"
#include "wireguard/utils/WatchdogSecret.h"

namespace watchdog {
namespace {

bool IsPort(std::string_view text) {
  return !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "127.0.0.1", "localhost" or "[::1]", each with or without ":PORT".
bool IsLoopbackHost(std::string_view host) {
  std::string_view name = host;
  if (const auto colon = host.rfind(':'); colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
    if (!IsPort(host.substr(colon + 1))) return false;
    name = host.substr(0, colon);
  }
  return name == "127.0.0.1" || name == "[::1]" || boost::algorithm::iequals(name, "localhost");
}

// "application/json", parameters such as a charset allowed.
bool IsJson(std::string_view contentType) {
  std::string_view media = contentType.substr(0, contentType.find(';'));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  return boost::algorithm::iequals(media, "application/json");
}

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

bool FromClientService(const http::ServerRequest& request, std::string_view secret) {
  if (request.HeaderCount("Origin") != 0) return false;
  if (request.HeaderCount("Host") != 1 || !IsLoopbackHost(*request.Header("Host"))) return false;
  if (request.HeaderCount("Content-Type") != 1 || !IsJson(*request.Header("Content-Type"))) return false;
  const std::string_view header = utils::WatchdogSecretHeader;
  if (secret.empty() || request.HeaderCount(header) != 1) return false;
  return crypto::ConstantTimeEqual(Bytes(*request.Header(header)), Bytes(secret));
}

}  // namespace watchdog
