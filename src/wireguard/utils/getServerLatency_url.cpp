#include "wireguard/utils/getServerLatency_url.h"

#include "platform/http/Client.h"

namespace utils {
namespace {
constexpr std::chrono::seconds kHeadTimeLimit{5};
}  // namespace

base::Result<std::chrono::nanoseconds> GetLatency_URL(const std::string& url) {
  auto request = http::NewRequest("HEAD", url);
  if (!request) return base::Fail(request.error());
  const auto start = std::chrono::steady_clock::now();
  auto response = http::Send(*request, {.connect = std::chrono::milliseconds(0), .total = kHeadTimeLimit});
  if (!response) return base::Fail(response.error());
  return std::chrono::steady_clock::now() - start;
}

}  // namespace utils
