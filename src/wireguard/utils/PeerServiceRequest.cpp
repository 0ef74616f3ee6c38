#include "wireguard/utils/PeerServiceRequest.h"

namespace utils {

base::Result<http::Request> NewPeerServiceRequest(std::string url, std::string body, std::string_view token) {
  auto request = http::NewRequest("POST", std::move(url), std::move(body));
  if (!request) return request;
  request->SetHeader("Content-Type", "application/json");
  request->SetHeader("token", std::string(token));
  return request;
}

}  // namespace utils
