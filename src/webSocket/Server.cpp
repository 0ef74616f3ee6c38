#include "webSocket/Server.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>
#include <system_error>
#include <thread>

#include "config/PeerCheck.h"
#include "config/PeerPolicy.h"
#include "platform/base/Log.h"
#include "platform/http/Beast.h"
#include "platform/json/Json.h"
#include "platform/peer/PeerCheck.h"
#include "webSocket/Connection.h"
#include "webSocket/HandleWebSocketMessage.h"
#include "webSocket/Listener.h"
#include "webSocket/OriginCheck.h"
#include "webSocket/StatsChan.h"

namespace webSocket {

std::timed_mutex CommandMutex;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr const char* kListenAddress = "127.0.0.1";
constexpr unsigned short kPort = 9098;
constexpr std::string_view kPath = "/ws";
// How long the peer check may take before the upgrade is refused.
constexpr std::chrono::seconds kPeerCheckLimit{3};

std::string AddressText(const tcp::endpoint& ep) {
  const auto addr = ep.address();
  return addr.is_v6() ? fmt::format("[{}]:{}", addr.to_string(), ep.port())
                      : fmt::format("{}:{}", addr.to_string(), ep.port());
}

// Ends with its connection: a closed connection neither keeps this thread nor takes a text.
void StatsWriter(const std::shared_ptr<Connection>& conn) {
  base::Logf("i am triggering here to send stats channel to websocket: {}", conn->RemoteAddress());
  while (auto text = statsChan.Take(conn->Closed())) {
    nlohmann::ordered_json push;
    push["name"] = "stats";
    push["value"] = *text;
    if (auto sent = conn->WriteText(json::Encode(push)); !sent) {
      base::Logf("❌ Error sending stats via WebSocket: {}", sent.error().Message());
      break;
    }
  }
  base::Log("🛑 Stats writer stopped for disconnected connection");
}

void ReadLoop(const std::shared_ptr<Connection>& conn) {
  for (;;) {
    auto message = conn->ReadMessage();
    if (!message) {
      base::Logf("📴 WebSocket read error: {}", message.error().Message());
      conn->Close();
      return;
    }
    // Whatever the message asks, it runs only while the checked process alone holds the socket.
    if (!conn->ConfirmPeer()) return;
    std::lock_guard lock(CommandMutex);
    HandleWebSocketMessage([&conn](std::string_view text) { return conn->WriteText(text); }, *message,
                           [&conn] { return conn->ConfirmPeer(); });
  }
}

// Runs a connection task so that an unexpected failure ends only this connection.
template <typename Task>
void Guarded(const std::shared_ptr<Connection>& conn, Task task) {
  try {
    task(conn);
  } catch (const std::exception& e) {
    base::Logf("http: panic serving {}: {}", conn->RemoteAddress(), e.what());
    conn->Close();
  } catch (...) {
    base::Logf("http: panic serving {}: unknown failure", conn->RemoteAddress());
    conn->Close();
  }
}

// The HTTP side of one TCP connection, until it is upgraded or closed.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  explicit HttpSession(tcp::socket socket) : stream_(std::move(socket)), checkTimer_(stream_.get_executor()) {}

  void Start() {
    beast::error_code ec;
    const auto ep = stream_.socket().remote_endpoint(ec);
    remote_ = ec ? std::string("unknown") : AddressText(ep);
    ReadRequest();
  }

 private:
  void ReadRequest() {
    request_ = {};
    http::async_read(stream_, buffer_, request_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRequest(ec); });
  }

  void OnRequest(beast::error_code ec) {
    if (ec) return Shutdown();
    std::string_view target(request_.target().data(), request_.target().size());
    const std::string_view path = target.substr(0, target.find('?'));
    if (path != kPath) return Respond(http::status::not_found, "404 page not found\n");
    if (!websocket::is_upgrade(request_)) {
      base::Log("WebSocket upgrade error: websocket: the client is not using the websocket protocol: "
                "'upgrade' token not found in 'Connection' header");
      return Respond(http::status::bad_request, "Bad Request\n");
    }
    std::optional<std::string_view> origin;
    if (auto it = request_.find(http::field::origin); it != request_.end()) {
      origin = std::string_view(it->value().data(), it->value().size());
    }
    if (!CheckOrigin(origin)) {
      base::Log("WebSocket upgrade error: websocket: request origin not allowed by Upgrader.CheckOrigin");
      return Respond(http::status::forbidden, "Forbidden\n");
    }
    auto slot = ConnectionSlot::Take();
    if (!slot) {
      base::Logf("WebSocket upgrade error: {} connections open already", kMaxConnections);
      return Respond(http::status::service_unavailable, "Service Unavailable\n");
    }
    if constexpr (config::PeerCheck) return CheckPeer(std::move(*slot));
    Upgrade(std::move(*slot), std::nullopt);
  }

  // The process behind the client's socket is looked up and checked once the upgrade request is
  // here and before the 101, on a thread of its own (off the I/O thread and the command lock) and
  // within kPeerCheckLimit. "Could not look" is a refusal. The slot stays taken until the check's
  // thread ends, so checks that hang cannot pile up.
  void CheckPeer(ConnectionSlot slot) {
    auto endpoints = peer::EndpointsOf(stream_.socket().native_handle());
    if (!endpoints) return Refuse("unknown process", "could not look: " + endpoints.error().Message());
    const auto& policy = config::PeerPolicy();
    if (!policy) return Refuse("unknown process", "invalid peer settings: " + policy.error().Message());
    auto held = std::make_shared<ConnectionSlot>(std::move(slot));
    checkTimer_.expires_after(kPeerCheckLimit);
    checkTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->decided_) return;
      self->decided_ = true;
      self->Refuse("unknown process", fmt::format("could not look within {}s", kPeerCheckLimit.count()));
    });
    // The thread owns a copy of the policy: a check still running when the program ends must not
    // read the process-wide one as it is destroyed.
    auto check = [self = shared_from_this(), strand = stream_.get_executor(), endpoints = *endpoints, held,
                  policy = *policy] {
      peer::Verdict verdict = peer::Check(endpoints, policy);
      asio::post(strand, [self, endpoints, held, verdict = std::move(verdict)] {
        if (self->decided_) return;
        self->decided_ = true;
        self->checkTimer_.cancel();
        if (!verdict.allowed) return self->Refuse(verdict.peer, verdict.reason);
        if (auto early = self->EarlyBytes(); !early.empty()) return self->Refuse(verdict.peer, early);
        self->Upgrade(std::move(*held), PeerBinding{endpoints, verdict.owner});
      });
    };
    try {
      std::thread(std::move(check)).detach();
    } catch (const std::system_error& e) {
      decided_ = true;
      checkTimer_.cancel();
      Refuse("unknown process", fmt::format("could not look: {}", e.what()));
    }
  }

  // The genuine UI sends nothing before the 101. Bytes beyond the upgrade request, in Beast's
  // buffer or still on the socket, were written before the process now holding the socket was
  // checked: by one that exec'd the UI after writing its frames, say. Why they refuse; "" if none.
  std::string EarlyBytes() {
    int unread = 0;
    if (::ioctl(stream_.socket().native_handle(), FIONREAD, &unread) != 0) unread = 0;
    if (buffer_.size() == 0 && unread <= 0) return {};
    const std::size_t early = buffer_.size() + static_cast<std::size_t>(std::max(unread, 0));
    return fmt::format("{} bytes sent before the upgrade was answered", early);
  }

  void Refuse(std::string_view peer, std::string_view reason) {
    base::Logf("WebSocket upgrade error: peer check refused {}: {}", peer, reason);
    Respond(http::status::forbidden, "Forbidden\n");
  }

  void Respond(http::status status, std::string body) {
    auto response = std::make_shared<http::response<http::string_body>>(status, request_.version());
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    response->set("X-Content-Type-Options", "nosniff");
    response->keep_alive(request_.keep_alive() && status == http::status::not_found);
    response->body() = std::move(body);
    response->prepare_payload();
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                        if (ec || !response->keep_alive()) return self->Shutdown();
                        self->ReadRequest();
                      });
  }

  void Upgrade(ConnectionSlot slot, std::optional<PeerBinding> peer) {
    auto ws = std::make_shared<Connection::Stream>(std::move(stream_));
    auto held = std::make_shared<ConnectionSlot>(std::move(slot));
    ws->async_accept(request_, [ws, held, remote = remote_, peer = std::move(peer)](beast::error_code ec) mutable {
      if (ec) {
        base::Logf("WebSocket upgrade error: {}", ec.message());
        return;
      }
      ServeConnection(std::make_shared<Connection>(std::move(*ws), remote, std::move(*held), std::move(peer)));
    });
  }

  void Shutdown() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  asio::steady_timer checkTimer_;
  // On the session's strand: the peer check's answer or its time limit came first.
  bool decided_ = false;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  std::string remote_;
};

}  // namespace

void ServeConnection(std::shared_ptr<Connection> connection) {
  base::Log("WebSocket client connected");
  // Without both threads the connection cannot be served; closing it also ends a writer that started.
  try {
    std::thread([connection] { Guarded(connection, StatsWriter); }).detach();
    std::thread([connection] { Guarded(connection, ReadLoop); }).detach();
  } catch (const std::system_error& e) {
    base::Logf("http: panic serving {}: {}", connection->RemoteAddress(), e.what());
    connection->Close();
  }
}

boost::asio::io_context& ServerIo() {
  // Lives for the whole process: connection threads may outlast any scope that could own it.
  static auto* io = new boost::asio::io_context(1);
  return *io;
}

void StartWebSocketServer() {
  base::Logf("WebSocket server running at ws://localhost:{}{}", kPort, kPath);
  Listener listener(ServerIo(), tcp::endpoint(asio::ip::make_address(kListenAddress), kPort),
                    [](tcp::socket socket) { std::make_shared<HttpSession>(std::move(socket))->Start(); });
  if (auto opened = listener.Open(); !opened) {
    base::Logf("❌ Failed to start WebSocket server: {}", opened.error().Message());
    return;
  }
  listener.Accept();
  const auto work = asio::make_work_guard(ServerIo());
  for (;;) {
    try {
      ServerIo().run();
    } catch (const std::exception& e) {
      base::Logf("❌ WebSocket server failure: {}", e.what());
    } catch (...) {
      base::Log("❌ WebSocket server failure: unknown failure");
    }
    // The failure may have cut the accept chain: listen afresh, after a pause that repeated
    // failures lengthen.
    ServerIo().restart();
    listener.Restore();
  }
}

}  // namespace webSocket
