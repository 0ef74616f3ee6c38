// Times WebSocket connects to the control channel of a running orvo-service: N connections one
// after another, each from connect(2) to the 101 reply, then closed. Run against a build with the
// peer check and one without it (run.sh); the difference is what the check adds to a connect.
//   peer_bench N
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

double Percentile(const std::vector<double>& sorted, double p) {
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (n <= 0) {
    fmt::print(stderr, "usage: peer_bench N\n");
    return 2;
  }
  asio::io_context io;
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    websocket::stream<tcp::socket> ws(io);
    const auto start = std::chrono::steady_clock::now();
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 9098));
    ws.handshake("127.0.0.1:9098", "/ws");
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    ws.close(websocket::close_code::normal);
  }
  std::ranges::sort(micros);
  const double mean = std::accumulate(micros.begin(), micros.end(), 0.0) / static_cast<double>(n);
  fmt::print("{} connects: mean {:.0f} us, median {:.0f} us, p90 {:.0f} us, p99 {:.0f} us, max {:.0f} us\n", n, mean,
             Percentile(micros, 0.5), Percentile(micros, 0.9), Percentile(micros, 0.99), micros.back());
  return 0;
}
