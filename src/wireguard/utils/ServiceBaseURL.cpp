#include "wireguard/utils/ServiceBaseURL.h"

namespace utils {

std::string ServiceBaseURL(std::string_view endpoint) {
  if (endpoint.starts_with("https://") || endpoint.starts_with("http://")) return std::string(endpoint);
  return "http://" + std::string(endpoint);
}

}  // namespace utils
