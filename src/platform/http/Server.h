#pragma once
// A small HTTP/1.1 server on Boost.Beast for an endpoint on this machine: one listener, every
// connection served on its own and for one request only, each request read whole within a short
// time limit and under a body cap (a larger one gets 413 without reaching the handler), plain-text
// replies. Every descriptor it opens is close-on-exec.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Error.h"

namespace http {

struct ServerRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;

  // The value of the first header with this name (letter case ignored).
  std::optional<std::string_view> Header(std::string_view name) const;
  // How many headers carry this name.
  std::size_t HeaderCount(std::string_view name) const;
};

struct ServerReply {
  int status = 200;
  std::string body;  // sent as "text/plain; charset=utf-8"
  // When set, this runs once the caller has read the whole reply and closed its end (or the linger
  // limit passed): a reply that ends the process still reaches the caller whole.
  std::function<void()> afterClose;
};

struct ServerLimits {
  // The wait for a request, its head and its body: a local caller sends it at once.
  std::chrono::milliseconds readRequest{3000};
  std::chrono::milliseconds writeReply{10000};
  std::chrono::milliseconds linger{2000};  // the wait for the caller to close after the last reply
  std::size_t maxHeader = 8 * 1024;
  std::size_t maxBody = 64 * 1024;
  // Open at once; past it the oldest caller still without its request makes room (see Accept).
  std::size_t maxConnections = 16;
};

using Handler = std::function<ServerReply(const ServerRequest&)>;

class Server {
 public:
  // Opens the listener at once; fails with Go's wording: "listen tcp ADDRESS:PORT: bind: reason".
  static base::Result<std::unique_ptr<Server>> Listen(const std::string& address, unsigned short port,
                                                      Handler handler, ServerLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  unsigned short Port() const;
  // Serves on the calling thread until Stop.
  void Serve();
  // Ends Serve; open connections are dropped.
  void Stop();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
