#include "support/WsClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <thread>

namespace testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct WsClient::Impl {
  // Declared before ws, which is built on it and must be destroyed first.
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buffer;
  bool connected = false;
  unsigned status = 0;
};

WsClient::WsClient() : WsClient(Options{}) {}

WsClient::WsClient(Options options) : impl_(std::make_unique<Impl>()) {
  beast::error_code ec;
  tcp::resolver resolver(impl_->io);
  auto endpoints = resolver.resolve(options.host, options.port, ec);
  if (!ec && options.receiveBuffer) {
    // The socket is opened by hand because the buffer size must be set before the TCP handshake,
    // which fixes the window scaling. This path tries the first endpoint alone; asio::connect
    // below tries them in turn.
    impl_->ws.next_layer().open(endpoints.begin()->endpoint().protocol(), ec);
    if (!ec) impl_->ws.next_layer().set_option(asio::socket_base::receive_buffer_size(*options.receiveBuffer), ec);
    if (!ec) impl_->ws.next_layer().connect(endpoints.begin()->endpoint(), ec);
  } else if (!ec) {
    asio::connect(impl_->ws.next_layer(), endpoints, ec);
  }
  // Status stays 0 here, which tells a failed connection from an HTTP refusal.
  if (ec) return;
  if (options.origin) {
    impl_->ws.set_option(websocket::stream_base::decorator(
        [origin = *options.origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
  }
  websocket::response_type response;
  // The asynchronous handshake keeps a refusing answer, so its status can be checked.
  impl_->ws.async_handshake(response, options.host + ":" + options.port, options.path,
                            [&ec](beast::error_code result) { ec = result; });
  impl_->io.run();
  // A run that is out of work leaves the io_context stopped; without the restart the first Read
  // would return at once.
  impl_->io.restart();
  impl_->status = response.result_int();
  impl_->connected = !ec;
}

WsClient::~WsClient() { Abort(); }

bool WsClient::Connected() const { return impl_->connected; }
unsigned WsClient::Status() const { return impl_->status; }
unsigned WsClient::CloseCode() const { return impl_->ws.reason().code; }
std::string WsClient::CloseReason() const { return std::string(impl_->ws.reason().reason.c_str()); }
int WsClient::NativeHandle() { return impl_->ws.next_layer().native_handle(); }

bool WsClient::SendText(const std::string& text) {
  beast::error_code ec;
  // The frame type sticks to the stream, so each send sets its own.
  impl_->ws.text(true);
  impl_->ws.write(asio::buffer(text), ec);
  return !ec;
}

bool WsClient::SendBinary(const std::string& data) {
  beast::error_code ec;
  impl_->ws.binary(true);
  impl_->ws.write(asio::buffer(data), ec);
  return !ec;
}

std::optional<std::string> WsClient::Read(std::chrono::milliseconds timeout) {
  if (!impl_->connected) return std::nullopt;
  std::optional<std::string> result;
  bool done = false;
  impl_->buffer.clear();
  // The handler refers to this call's locals, so it must have run before Read returns.
  impl_->ws.async_read(impl_->buffer, [&](beast::error_code ec, std::size_t) {
    done = true;
    if (ec) impl_->connected = false;
    else result = beast::buffers_to_string(impl_->buffer.data());
  });
  impl_->io.run_for(timeout);
  if (!done) {
    // Timed out: the pending read cannot be resumed, so the connection is given up.
    Abort();
    // Closing the socket cancels the read; this run lets its handler finish while done and result
    // still exist.
    impl_->io.run();
  }
  impl_->io.restart();
  return result;
}

void WsClient::Close() {
  if (!impl_->connected) return;
  beast::error_code ec;
  impl_->ws.close(websocket::close_code::normal, ec);
  impl_->connected = false;
  Abort();
}

void WsClient::Abort() {
  // Errors are dropped because the socket may already be closed or never have connected: the
  // destructor calls this in every case.
  beast::error_code ignored;
  impl_->ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
  impl_->ws.next_layer().close(ignored);
  impl_->connected = false;
}

bool WaitForListener(unsigned short port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each attempt gets a new socket, as one whose connect failed is not reused.
    asio::io_context io;
    tcp::socket socket(io);
    beast::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (!ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

unsigned HttpGetStatus(unsigned short port, const std::string& path) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code ec;
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return 0;
  http::request<http::empty_body> req(http::verb::get, path, 11);
  req.set(http::field::host, "127.0.0.1");
  http::write(stream, req, ec);
  if (ec) return 0;
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res, ec);
  // A reply that breaks off partway also counts as 0, even if its status line arrived.
  return ec ? 0 : res.result_int();
}

}  // namespace testsupport
