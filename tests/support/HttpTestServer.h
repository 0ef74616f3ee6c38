#pragma once
// A loopback HTTP server for tests: records every request and answers each (method, target) with
// a scripted reply — status, body, a delay before the reply head, a body cut short or held back, or
// no reply.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body{};

  // The value of the header with this name (letter case ignored), if it was sent.
  std::optional<std::string> Header(std::string_view name) const;
};

struct ScriptedReply {
  int status = 200;
  std::string body{};
  std::chrono::milliseconds delay{0};  // before anything of the reply is written
  std::string reason{};                // the status line's phrase; empty gives the standard one
  bool truncateBody = false;           // announce more body than is sent, then close
  bool holdBody = false;               // with truncateBody: keep the connection open instead of closing
  bool hangUp = false;                 // close the connection without a reply
};

// A loopback TCP port that nothing listens on (just released by the system).
unsigned short ClosedLoopbackPort();

// A plain reply: this status and body, at once.
inline ScriptedReply Reply(int status, std::string body) { return ScriptedReply{.status = status, .body = std::move(body)}; }

class HttpTestServer {
 public:
  // Listens on the given address (127.0.0.1 unless told) at the given port, or a free one with 0.
  explicit HttpTestServer(unsigned short port = 0, const std::string& address = "127.0.0.1");
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // Requests without a script get 404 with an empty body.
  void Script(std::string method, std::string target, ScriptedReply reply);

  unsigned short Port() const;
  std::string Address() const;  // "ADDRESS:PORT"
  std::vector<RecordedRequest> Requests() const;
  // The first request to this target, waiting for it up to the timeout.
  std::optional<RecordedRequest> WaitForRequest(std::string_view target, std::chrono::milliseconds timeout) const;

  // Used by the connection handlers.
  ScriptedReply Record(RecordedRequest request);

 private:
  struct Io;
  std::unique_ptr<Io> io_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<RecordedRequest> requests_;
  std::map<std::pair<std::string, std::string>, ScriptedReply> scripts_;
  std::thread thread_;
};

}  // namespace testsupport
