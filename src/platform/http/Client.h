#pragma once
// HTTP requests on libcurl. A request is built first (a URL that cannot make a request fails there)
// and sent second (no reply head, an expired limit, even while the body arrives, and invalid header
// values fail there). A reply whose head arrived is a Response even when its body could not be read
// whole (connection lost, too large).
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Error.h"

namespace http {

struct Request {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Adds a header; the names and values are checked when the request is sent.
  void SetHeader(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
};

// Time limits of one request; zero leaves that limit off.
struct Limits {
  std::chrono::milliseconds connect{0};  // until the connection (and TLS) is established
  std::chrono::milliseconds total{0};    // the whole exchange, reply body included
};

struct Response {
  int statusCode = 0;
  // The whole body, or why it could not be read (connection lost, too large).
  base::Result<std::string> body;

  // The code and its standard reason phrase: "201 Created".
  std::string Status() const;
};

// The largest reply body accepted; a bigger one fails the body read.
inline constexpr std::size_t kMaxBodySize = 16 * 1024 * 1024;

// A request for an absolute http or https URL; fails with `parse "URL": reason` otherwise.
base::Result<Request> NewRequest(std::string method, std::string url, std::string body = {});

// Sends the request. A failure before the reply head, or an expired limit, reads `Method "URL": reason`.
base::Result<Response> Send(const Request& request, const Limits& limits);

}  // namespace http
