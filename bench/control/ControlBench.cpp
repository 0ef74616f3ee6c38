// Drives the control channel of a running orvo-service and reports what it costs the service,
// read from /proc/PID/status:
//   control_bench PID churn N        N WebSocket connections opened and closed one after another,
//                                     twice; threads and resident memory before and after each round
//   control_bench PID set-servers B  one "set-servers" whose Value is B bytes of server list; the
//                                     time to its reply and resident memory before and after
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct Usage {
  long threads = 0;
  long rssKiB = 0;
};

Usage Read(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  Usage u;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) u.threads = std::stol(line.substr(8));
    if (line.starts_with("VmRSS:")) u.rssKiB = std::stol(line.substr(6));
  }
  return u;
}

// The service's threads end a little after their connection: wait until the count stops falling.
Usage Settled(int pid) {
  Usage last = Read(pid);
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Usage now = Read(pid);
    if (now.threads == last.threads && now.rssKiB == last.rssKiB) return now;
    last = now;
  }
  return last;
}

void Print(const char* label, const Usage& u) {
  fmt::print("{:<28} threads {:>5}   rss {:>8} KiB\n", label, u.threads, u.rssKiB);
}

websocket::stream<tcp::socket> Connect(asio::io_context& io) {
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 9098));
  ws.handshake("127.0.0.1:9098", "/ws");
  return ws;
}

int Churn(int pid, int n) {
  asio::io_context io;
  const Usage start = Settled(pid);
  Print("start", start);
  Usage round[2];
  for (int r = 0; r < 2; ++r) {
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      auto ws = Connect(io);
      ws.close(websocket::close_code::normal);
      beast::flat_buffer drain;
      beast::error_code ec;
      ws.read(drain, ec);  // until the server's close frame
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    round[r] = Settled(pid);
    Print(fmt::format("after {} connections", (r + 1) * n).c_str(), round[r]);
    fmt::print("  ({:.1f} s for the round)\n", seconds);
  }
  fmt::print("threads: start {}, after round 1 {}, after round 2 {}\n", start.threads, round[0].threads, round[1].threads);
  fmt::print("rss round 2 - round 1: {} KiB\n", round[1].rssKiB - round[0].rssKiB);
  return 0;
}

int SetServers(int pid, std::size_t bytes) {
  // Entries like the user interface's, numbered so that none is the same.
  std::string list = "[";
  for (int i = 0; list.size() < bytes; ++i) {
    if (i > 0) list += ",";
    list += fmt::format(R"({{"serverUrl":"10.{}.{}.{}","wgServerPort":"8080","keyServerPort":"4000","region":"r",)"
                        R"("state":"s","city":"c","country":"x","_id":"{}"}})",
                        (i >> 16) & 255, (i >> 8) & 255, i & 255, i);
  }
  list += "]";
  std::string message = R"({"Name":"set-servers","Value":")";
  for (char c : list) {
    if (c == '"') message += "\\\"";
    else message += c;
  }
  message += "\"}";
  asio::io_context io;
  auto ws = Connect(io);
  ws.read_message_max(0);
  const Usage before = Settled(pid);
  Print("before", before);
  const auto began = std::chrono::steady_clock::now();
  beast::error_code ec;
  ws.text(true);
  ws.write(asio::buffer(message), ec);
  beast::flat_buffer reply;
  if (!ec) ws.read(reply, ec);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const Usage after = Settled(pid);
  fmt::print("message {} bytes (list {} bytes): {} in {:.3f} s\n", message.size(), list.size(),
             ec ? "error " + ec.message() + fmt::format(" (close code {})", static_cast<unsigned>(ws.reason().code))
                : "reply " + beast::buffers_to_string(reply.data()),
             seconds);
  Print("after", after);
  fmt::print("rss growth: {} KiB\n", after.rssKiB - before.rssKiB);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fmt::print(stderr, "usage: control_bench PID churn N | control_bench PID set-servers BYTES\n");
    return 2;
  }
  const int pid = std::stoi(argv[1]);
  const std::string mode = argv[2];
  if (mode == "churn") return Churn(pid, std::stoi(argv[3]));
  if (mode == "set-servers") return SetServers(pid, std::stoul(argv[3]));
  fmt::print(stderr, "unknown mode {}\n", mode);
  return 2;
}
