// orvoctl: a command-line client of the service's control channel. Sends one control message and
// prints every frame that comes back (replies and statistics pushes), one per line.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/Json.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr const char* kUsage =
    "usage: orvoctl [--url ws://HOST:PORT/PATH] [--origin ORIGIN] [--binary] [--wait SECONDS] [--count N]\n"
    "               (JSON | NAME [VALUE [OPTION]])\n"
    "Sends one control message and prints each frame received until N frames have arrived or none\n"
    "arrived for SECONDS (default 2).\n";

struct Options {
  std::string host = "127.0.0.1";
  std::string port = "9098";
  std::string path = "/ws";
  std::optional<std::string> origin;
  bool binary = false;
  double waitSeconds = 2;
  std::optional<long> count;
  std::string message;
};

bool ParseUrl(std::string_view url, Options& o) {
  if (!url.starts_with("ws://")) return false;
  url.remove_prefix(5);
  const auto slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  o.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) return false;
  o.host = std::string(authority.substr(0, colon));
  o.port = std::string(authority.substr(colon + 1));
  if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']') o.host = o.host.substr(1, o.host.size() - 2);
  return !o.host.empty() && !o.port.empty();
}

std::optional<Options> ParseArgs(int argc, char** argv) {
  Options o;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--url") {
      auto v = value();
      if (!v || !ParseUrl(*v, o)) return std::nullopt;
    } else if (arg == "--origin") {
      o.origin = value();
      if (!o.origin) return std::nullopt;
    } else if (arg == "--binary") {
      o.binary = true;
    } else if (arg == "--wait") {
      auto v = value();
      if (!v) return std::nullopt;
      try {
        o.waitSeconds = std::stod(*v);
      } catch (...) {
        return std::nullopt;
      }
    } else if (arg == "--count") {
      auto v = value();
      long n = 0;
      if (!v || std::from_chars(v->data(), v->data() + v->size(), n).ec != std::errc() || n < 0) return std::nullopt;
      o.count = n;
    } else {
      rest.push_back(arg);
    }
  }
  if (rest.empty() || rest.size() > 3) return std::nullopt;
  if (rest.size() == 1 && rest[0].starts_with('{')) {
    o.message = rest[0];
  } else {
    nlohmann::ordered_json msg;
    msg["Name"] = rest[0];
    msg["Value"] = rest.size() > 1 ? rest[1] : "";
    if (rest.size() > 2) msg["Option"] = rest[2];
    o.message = json::Encode(msg);
  }
  return o;
}

// Prints frames until the count is reached or the line has been quiet for the wait time.
class Listener {
 public:
  Listener(websocket::stream<tcp::socket>& ws, const Options& o) : ws_(ws), timer_(ws.get_executor()), options_(o) {}

  void Start() {
    if (options_.count && received_ >= *options_.count) return Stop();
    timer_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(options_.waitSeconds)));
    timer_.async_wait([this](beast::error_code ec) {
      if (!ec) Stop();
    });
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
      timer_.cancel();
      if (ec) {
        if (!stopped_) std::cerr << "orvoctl: connection ended: " << ec.message() << "\n";
        return;
      }
      std::cout << beast::buffers_to_string(buffer_.data()) << std::endl;
      buffer_.clear();
      ++received_;
      Start();
    });
  }

 private:
  // Ends with a closing handshake; the pending read then completes.
  void Stop() {
    stopped_ = true;
    ws_.async_close(websocket::close_code::normal, [](beast::error_code) {});
  }

  websocket::stream<tcp::socket>& ws_;
  asio::steady_timer timer_;
  const Options& options_;
  beast::flat_buffer buffer_;
  long received_ = 0;
  bool stopped_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  auto options = ParseArgs(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  beast::error_code ec;
  tcp::resolver resolver(io);
  const auto endpoints = resolver.resolve(options->host, options->port, ec);
  if (!ec) asio::connect(ws.next_layer(), endpoints, ec);
  if (ec) {
    std::cerr << "orvoctl: connect " << options->host << ":" << options->port << ": " << ec.message() << "\n";
    return 1;
  }
  if (options->origin) {
    ws.set_option(websocket::stream_base::decorator(
        [origin = *options->origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
  }
  websocket::response_type response;
  // The asynchronous handshake keeps the refusing answer, so its status can be shown.
  ws.async_handshake(response, options->host + ":" + options->port, options->path,
                     [&ec](beast::error_code result) { ec = result; });
  io.run();
  io.restart();
  if (ec) {
    std::cerr << "orvoctl: handshake refused: HTTP " << response.result_int() << "\n";
    return 1;
  }
  ws.binary(options->binary);
  ws.write(asio::buffer(options->message), ec);
  if (ec) {
    std::cerr << "orvoctl: send: " << ec.message() << "\n";
    return 1;
  }
  Listener listener(ws, *options);
  listener.Start();
  io.run();
  return 0;
}
