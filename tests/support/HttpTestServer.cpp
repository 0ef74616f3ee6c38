#include "support/HttpTestServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include <cctype>

namespace testsupport {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

bool EqualsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string RawReply(const ScriptedReply& reply) {
  std::string reason = reply.reason;
  if (reason.empty()) reason = std::string(bhttp::obsolete_reason(static_cast<bhttp::status>(reply.status)));
  const std::size_t announced = reply.body.size() + (reply.truncateBody ? 100 : 0);
  return fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", reply.status, reason,
                     announced, reply.body);
}

// One connection: read one request, record it, wait the scripted delay, write the reply, close.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, HttpTestServer& server)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), server_(server) {}

  void Start() {
    bhttp::async_read(socket_, buffer_, request_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec) self->OnRequest();
    });
  }

 private:
  void OnRequest() {
    RecordedRequest recorded{std::string(request_.method_string()), std::string(request_.target()), {}, request_.body()};
    for (const auto& field : request_) {
      recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    const ScriptedReply reply = server_.Record(std::move(recorded));
    if (!reply.hangUp) out_ = RawReply(reply);
    holdBody_ = reply.holdBody;
    timer_.expires_after(reply.delay);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->Write();
    });
  }

  void Write() {
    asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this()](beast::error_code, std::size_t) {
      if (self->holdBody_) return self->Hold();
      beast::error_code ignored;
      self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
      self->socket_.close(ignored);
    });
  }

  // Waits for the client to give up; the session lives until then.
  void Hold() {
    socket_.async_read_some(asio::buffer(held_), [self = shared_from_this()](beast::error_code, std::size_t) {
      beast::error_code ignored;
      self->socket_.close(ignored);
    });
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  HttpTestServer& server_;
  beast::flat_buffer buffer_;
  bhttp::request<bhttp::string_body> request_;
  std::string out_;
  bool holdBody_ = false;
  char held_[1];
};

}  // namespace

struct HttpTestServer::Io {
  asio::io_context context{1};
  tcp::acceptor acceptor{context};
};

namespace {

void Accept(tcp::acceptor& acceptor, HttpTestServer& server) {
  acceptor.async_accept([&acceptor, &server](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    std::make_shared<Session>(std::move(socket), server)->Start();
    Accept(acceptor, server);
  });
}

}  // namespace

unsigned short ClosedLoopbackPort() {
  asio::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsFolded(key, name)) return value;
  }
  return std::nullopt;
}

HttpTestServer::HttpTestServer(unsigned short port, const std::string& address) : io_(std::make_unique<Io>()) {
  const tcp::endpoint endpoint(asio::ip::make_address(address), port);
  io_->acceptor.open(endpoint.protocol());
  io_->acceptor.set_option(asio::socket_base::reuse_address(true));
  io_->acceptor.bind(endpoint);
  io_->acceptor.listen();
  Accept(io_->acceptor, *this);
  thread_ = std::thread([this] { io_->context.run(); });
}

HttpTestServer::~HttpTestServer() {
  io_->context.stop();
  thread_.join();
}

void HttpTestServer::Script(std::string method, std::string target, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  scripts_[{std::move(method), std::move(target)}] = std::move(reply);
}

unsigned short HttpTestServer::Port() const { return io_->acceptor.local_endpoint().port(); }

std::string HttpTestServer::Address() const {
  const auto local = io_->acceptor.local_endpoint();
  return fmt::format("{}:{}", local.address().to_string(), local.port());
}

std::vector<RecordedRequest> HttpTestServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::optional<RecordedRequest> HttpTestServer::WaitForRequest(std::string_view target,
                                                              std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  std::optional<RecordedRequest> found;
  arrived_.wait_for(lock, timeout, [&] {
    for (const auto& r : requests_) {
      if (r.target == target) {
        found = r;
        return true;
      }
    }
    return false;
  });
  return found;
}

ScriptedReply HttpTestServer::Record(RecordedRequest request) {
  std::lock_guard lock(mutex_);
  const auto script = scripts_.find({request.method, request.target});
  requests_.push_back(std::move(request));
  arrived_.notify_all();
  if (script == scripts_.end()) return Reply(404, "");
  return script->second;
}

}  // namespace testsupport
