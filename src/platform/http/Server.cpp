#include "platform/http/Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <fmt/format.h>
#include <list>
#include <memory>
#include <thread>

#include "platform/base/Descriptors.h"
#include "platform/base/ErrnoText.h"
#include "platform/base/Log.h"
#include "platform/http/Beast.h"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

// A malformed request, as opposed to a connection that ended or stalled.
bool IsParseError(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

class Session;
// The sessions still waiting for their request, oldest first.
using Waiting = std::list<std::weak_ptr<Session>>;

class Session : public std::enable_shared_from_this<Session> {
 public:
  // `open` counts the live sessions; every session runs on the server's one I/O thread.
  Session(tcp::socket socket, const Handler& handler, const ServerLimits& limits, std::size_t& open, Waiting& waiting)
      : stream_(std::move(socket)), handler_(handler), limits_(limits), open_(open), waiting_(waiting) {
    ++open_;
  }
  ~Session() {
    Unlist();
    --open_;
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Start() {
    place_ = waiting_.insert(waiting_.end(), weak_from_this());
    listed_ = true;
    ReadRequest();
  }

  // Makes room for a newer caller: its read ends and the session with it.
  void Drop() {
    Unlist();
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

 private:
  void Unlist() {
    if (listed_) waiting_.erase(place_);
    listed_ = false;
  }

  void ReadRequest() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits_.maxHeader));
    parser_->body_limit(limits_.maxBody);
    stream_.expires_after(limits_.readRequest);
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(const beast::error_code& ec) {
    Unlist();
    if (ec == bhttp::error::body_limit) return Reply(413, "Request Entity Too Large\n", {});
    if (ec == bhttp::error::header_limit) return Reply(431, "431 Request Header Fields Too Large", {});
    if (ec && IsParseError(ec)) return Reply(400, "400 Bad Request", {});
    if (ec) return Close();  // closed, reset or out of time: nobody to answer
    Handle();
  }

  void Handle() {
    auto& message = parser_->get();
    ServerRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
    request.body = std::move(message.body());
    version_ = message.version();
    ServerReply reply;
    try {
      reply = handler_(request);
    } catch (const std::exception& e) {
      base::Logf("http: panic serving {}: {}", Remote(), e.what());
      return Close();
    }
    Reply(reply.status, std::move(reply.body), std::move(reply.afterClose));
  }

  // One request per connection: a caller cannot keep its slot by asking again.
  void Reply(int status, std::string body, std::function<void()> afterClose) {
    auto response = std::make_shared<bhttp::response<bhttp::string_body>>(static_cast<bhttp::status>(status),
                                                                        version_);
    response->set(bhttp::field::content_type, "text/plain; charset=utf-8");
    response->set("X-Content-Type-Options", "nosniff");
    response->keep_alive(false);
    response->body() = std::move(body);
    response->prepare_payload();
    stream_.expires_after(limits_.writeReply);
    bhttp::async_write(stream_, *response,
                       [self = shared_from_this(), response, after = std::move(afterClose)](
                           beast::error_code ec, std::size_t) mutable {
                         if (ec) return self->Close(std::move(after));
                         self->Linger(std::move(after));
                       });
  }

  // Closing with unread input makes the system reset the connection, which can destroy a reply
  // still on its way: send the end of stream first and wait for the caller to close its end.
  void Linger(std::function<void()> after) {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(limits_.linger);
    Drain(std::move(after));
  }

  void Drain(std::function<void()> after) {
    stream_.async_read_some(asio::buffer(drain_), [self = shared_from_this(), after = std::move(after)](
                                                      beast::error_code ec, std::size_t) mutable {
      if (!ec) return self->Drain(std::move(after));
      self->Close(std::move(after));
    });
  }

  void Close(std::function<void()> after = {}) {
    beast::error_code ignored;
    stream_.socket().close(ignored);
    // On a task of its own: it may end the process or wait, and must not hold up other connections.
    if (after) std::thread(std::move(after)).detach();
  }

  std::string Remote() {
    beast::error_code ec;
    const auto ep = stream_.socket().remote_endpoint(ec);
    return ec ? std::string("unknown") : fmt::format("{}:{}", ep.address().to_string(), ep.port());
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  unsigned version_ = 11;
  std::array<char, 4096> drain_{};
  const Handler& handler_;
  const ServerLimits& limits_;
  std::size_t& open_;
  Waiting& waiting_;
  Waiting::iterator place_;
  bool listed_ = false;
};

}  // namespace

std::optional<std::string_view> ServerRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (boost::algorithm::iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::size_t ServerRequest::HeaderCount(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& header : headers) n += boost::algorithm::iequals(header.first, name) ? 1 : 0;
  return n;
}

struct Server::Impl {
  Impl(Handler h, ServerLimits l) : handler(std::move(h)), limits(l) {}

  // Takes every waiting connection itself, so each socket is made close-on-exec before Asio adopts
  // it; a failure such as too many open files pauses accepting briefly instead of spinning. At
  // maxConnections the caller that has waited longest without sending its request makes room (the
  // genuine caller sends its request at once, so idle callers cannot keep it out); when every
  // session is past its request, the new connection is closed at once.
  void Accept() {
    acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
      if (ec == asio::error::operation_aborted) return;
      for (;;) {
        const int fd = base::AcceptConnection(acceptor.native_handle());
        if (fd >= 0 && !base::SetNonBlocking(fd)) {
          ::close(fd);
          continue;
        }
        if (fd >= 0 && open >= limits.maxConnections && !DropOldestWaiting()) {
          if (!refusing) base::Logf("http: {} connections open already: refusing more", open);
          refusing = true;
          ::close(fd);
          continue;
        }
        if (fd >= 0) {
          refusing = false;
          tcp::socket socket(io);
          socket.assign(tcp::v4(), fd);
          std::make_shared<Session>(std::move(socket), handler, limits, open, waiting)->Start();
          continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Accept();
        pause.expires_after(std::chrono::milliseconds(100));
        pause.async_wait([this](beast::error_code) { Accept(); });
        return;
      }
    });
  }

  bool DropOldestWaiting() {
    if (waiting.empty()) return false;
    // Each session leaves the list itself, on Drop or at its end.
    if (const auto oldest = waiting.front().lock()) oldest->Drop();
    return true;
  }

  const Handler handler;
  const ServerLimits limits;
  // Before io: the sessions that io's destruction ends still count down and leave the list.
  std::size_t open = 0;
  Waiting waiting;
  bool refusing = false;  // logged once per run of refusals
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer pause{io};
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

base::Result<std::unique_ptr<Server>> Server::Listen(const std::string& address, unsigned short port, Handler handler,
                                                     ServerLimits limits) {
  const auto fail = [&](std::string_view step, int err) {
    return base::Fail(fmt::format("listen tcp {}:{}: {}: {}", address, port, step, base::ErrnoText(err)));
  };
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return fail("bind", EINVAL);
  const int fd = base::OpenSocket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return fail("socket", errno);
  if (!base::SetNonBlocking(fd)) {
    const int err = errno;
    ::close(fd);
    return fail("socket", err);
  }
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    const int err = errno;
    ::close(fd);
    return fail("bind", err);
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    return fail("listen", err);
  }
  auto impl = std::make_unique<Impl>(std::move(handler), limits);
  impl->acceptor.assign(tcp::v4(), fd);
  impl->Accept();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

unsigned short Server::Port() const {
  beast::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

void Server::Serve() {
  impl_->io.restart();
  impl_->io.run();
}

void Server::Stop() { impl_->io.stop(); }

}  // namespace http
