// orvoctl: a command-line client of the service's control channel. Sends control messages, one
// step at a time, and prints every frame that comes back (replies and statistics pushes), one per
// line. What the demo, the system tests and a developer of the desktop UI use.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "HelperCommand.h"
#include "platform/http/Beast.h"
#include "platform/json/Json.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr const char* kUsage =
    "usage: orvoctl [--url ws://HOST:PORT/PATH] [--origin ORIGIN] [--binary] [--stamp] [--wait SECONDS] [--count N]\n"
    "               (JSON | NAME [VALUE [OPTION]])\n"
    "       orvoctl [--url ...] [--origin ...] [--stamp] --script FILE|-\n"
    "       orvoctl --helper COMMAND      (one command on orvo-helper's socket, /var/run/orvo-helper.sock)\n"
    "One message: sends it and prints each frame until N frames arrived or none came for SECONDS (2).\n"
    "A script: one JSON object per line, {\"Name\",\"Value\",\"Option\"} plus \"replies\" (frames other than\n"
    "statistics pushes to wait for, default 1 when Name is given, else 0) and \"within\" (seconds the step\n"
    "may take, default 30); a step without Name only listens for \"within\" seconds. A step whose replies do\n"
    "not arrive in time ends the run with status 3.\n"
    "--stamp puts the wall-clock time (seconds since the epoch) before each line and also prints each\n"
    "message as it is sent, after \"> \", for timing from the outside.\n";

// One step: send a frame (if any), then read until one of the limits ends it.
struct Step {
  std::optional<std::string> message;
  long replies = 0;   // frames other than statistics pushes that must arrive; 0: none needed
  long frames = 0;    // ends the step after this many frames of any kind; 0: no such limit
  double within = 30;  // seconds the step may take
  double quiet = 0;    // ends the step after this many seconds without a frame; 0: no such limit
};

struct Options {
  std::string host = "127.0.0.1";
  std::string port = "9098";
  std::string path = "/ws";
  std::optional<std::string> origin;
  bool binary = false;
  bool stamp = false;
  std::vector<Step> steps;
};

bool ParseUrl(std::string_view url, Options& o) {
  if (!url.starts_with("ws://")) return false;
  url.remove_prefix(5);
  const auto slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  o.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  // The last colon is the one before the port, since a bracketed IPv6 host has colons of its own.
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) return false;
  o.host = std::string(authority.substr(0, colon));
  o.port = std::string(authority.substr(colon + 1));
  if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']') o.host = o.host.substr(1, o.host.size() - 2);
  return !o.host.empty() && !o.port.empty();
}

std::string ControlMessage(const std::string& name, const std::string& value, const std::optional<std::string>& option) {
  // The ordered type keeps the keys as inserted, Name first, where the plain one would sort them.
  // Option is left out altogether when not given, rather than sent empty.
  nlohmann::ordered_json msg;
  msg["Name"] = name;
  msg["Value"] = value;
  if (option) msg["Option"] = *option;
  return json::Encode(msg);
}

// One script line: the control message fields plus how long to wait for what.
std::optional<Step> ParseScriptLine(const std::string& line) {
  // With false as the last argument, bad JSON gives a discarded value instead of an exception, and
  // the object test below turns it away.
  const auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  Step step;
  // A field that is not a string counts as absent, so {"Name":5} makes a step that only listens.
  const auto text = [&](const char* key) -> std::optional<std::string> {
    if (auto it = j.find(key); it != j.end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
  };
  if (auto name = text("Name")) {
    step.message = ControlMessage(*name, text("Value").value_or(""), text("Option"));
    step.replies = 1;
  }
  if (auto it = j.find("replies"); it != j.end()) {
    // Runs after the default of 1 is set, so an explicit count wins. With "replies" 0 a named step
    // sends its message and then listens for all of "within".
    if (!it->is_number_integer() || it->get<long>() < 0) return std::nullopt;
    step.replies = it->get<long>();
  }
  if (auto it = j.find("within"); it != j.end()) {
    if (!it->is_number() || it->get<double>() <= 0) return std::nullopt;
    step.within = it->get<double>();
  }
  return step;
}

// The whole script is read and checked before main connects, so one bad line means that no step is
// sent.
bool ReadScript(const std::string& source, Options& o) {
  std::ifstream file;
  if (source != "-") {
    file.open(source);
    if (!file) return false;
  }
  std::istream& in = source == "-" ? std::cin : file;
  for (std::string line; std::getline(in, line);) {
    // Only a "#" in the first column marks a comment line; the "\r" lets blank lines with Windows
    // endings pass as blank.
    if (line.find_first_not_of(" \t\r") == std::string::npos || line.starts_with('#')) continue;
    auto step = ParseScriptLine(line);
    if (!step) {
      std::cerr << "orvoctl: bad script line: " << line << "\n";
      return false;
    }
    o.steps.push_back(*step);
  }
  return true;
}

std::optional<Options> ParseArgs(int argc, char** argv) {
  Options o;
  std::vector<std::string> rest;
  std::optional<std::string> script;
  double wait = 2;
  std::optional<long> count;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next word and moves i past it, so that word is not read as an option itself:
    // "--origin --binary" sets the origin to "--binary". Empty when no word is left.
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
    } else if (arg == "--stamp") {
      o.stamp = true;
    } else if (arg == "--script") {
      script = value();
      if (!script) return std::nullopt;
    } else if (arg == "--wait") {
      auto v = value();
      // strtod, not from_chars: the Mac's libc++ parses no floating point with from_chars.
      char* end = nullptr;
      const double d = v ? std::strtod(v->c_str(), &end) : 0;
      // The whole word must be a number, so "2s" is refused. Writing !(d > 0) also refuses NaN,
      // which d <= 0 would let through.
      if (!v || v->empty() || end != v->c_str() + v->size() || !(d > 0)) return std::nullopt;
      wait = d;
    } else if (arg == "--count") {
      auto v = value();
      long n = 0;
      if (!v || std::from_chars(v->data(), v->data() + v->size(), n).ec != std::errc() || n < 0) return std::nullopt;
      // A count of 0 sets no frame limit, the same as leaving the option out.
      count = n;
    } else {
      rest.push_back(arg);
    }
  }
  // --wait and --count have no effect on a script, whose steps carry their own limits; --binary
  // applies to all its messages.
  if (script) {
    if (!rest.empty() || !ReadScript(*script, o)) return std::nullopt;
    return o;
  }
  if (rest.empty() || rest.size() > 3) return std::nullopt;
  // Needing no replies, this step cannot fail for silence. Normally the quiet time ends it: with a
  // wait of 2, frames at 0.5 and 1.2 seconds end it at about 3.2. The 24 hours are only an upper
  // bound.
  Step step{.replies = 0, .frames = count.value_or(0), .within = 24 * 3600, .quiet = wait};
  // A single argument starting with "{" is sent exactly as typed, without being parsed.
  if (rest.size() == 1 && rest[0].starts_with('{')) {
    step.message = rest[0];
  } else {
    step.message = ControlMessage(rest[0], rest.size() > 1 ? rest[1] : "",
                                  rest.size() > 2 ? std::optional(rest[2]) : std::nullopt);
  }
  o.steps.push_back(step);
  return o;
}

bool IsStatisticsPush(const std::string& frame) {
  const auto j = nlohmann::json::parse(frame, nullptr, false);
  // Frames that are not JSON objects count as replies. The object test must come first, because
  // value() throws on other JSON types.
  return j.is_object() && j.value("name", "") == "stats";
}

// Runs the steps over one connection. One read stays pending across steps: a step ends by
// stopping the event loop, never by cancelling the read, which would leave the stream unusable.
class Session {
 public:
  Session(asio::io_context& io, websocket::stream<tcp::socket>& ws, bool stamp)
      : io_(io), ws_(ws), timer_(io), stamp_(stamp) {}

  // True when the step got the replies it needs in time.
  bool Run(const Step& step, bool binary) {
    if (step.message) {
      beast::error_code ec;
      ws_.binary(binary);
      ws_.write(asio::buffer(*step.message), ec);
      if (!ec && stamp_) Print("> " + *step.message);
      if (ec) {
        std::cerr << "orvoctl: send: " << ec.message() << "\n";
        open_ = false;
        return false;
      }
    }
    step_ = &step;
    // Handlers run only inside io_.run(), so a frame that arrived between two steps is counted for
    // the new step.
    replies_ = frames_ = 0;
    deadline_ = std::chrono::steady_clock::now() + Seconds(step.within);
    // The read left pending by the previous step serves this one too; the stream allows only one
    // read at a time.
    if (!reading_) ReadNext();
    ArmTimer();
    io_.run();
    // Clears the stopped state; without it the next run() would return at once and the next step
    // would see no frames.
    io_.restart();
    // Can be true even though the connection has ended, which is why main also asks Open().
    return replies_ >= step.replies;
  }

  bool Open() const { return open_; }

  // The closing handshake; the pending read completes with the peer's answer to it.
  void Close() {
    // Set first so that the pending read, which ends with an error on closing, does not report a
    // lost connection.
    closing_ = true;
    ws_.async_close(websocket::close_code::normal, [](beast::error_code) {});
    // Bounds the wait for a peer that never answers the closing frame.
    io_.run_for(std::chrono::seconds(2));
  }

 private:
  void Print(const std::string& line) const {
    if (stamp_) {
      // Stamps use the wall clock so they can be matched with other logs; the step limits use the
      // steady clock, which setting the time does not shift.
      const auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
      std::cout << fmt::format("{:.6f} ", now);
    }
    // endl flushes, so a program reading through a pipe gets each line as it comes.
    std::cout << line << std::endl;
  }

  static std::chrono::steady_clock::duration Seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
  }

  bool StepComplete() const {
    if (step_->frames > 0 && frames_ >= step_->frames) return true;
    // With replies 2, the frames push, reply, push, reply end the step at the fourth. When a quiet
    // time is set, or no replies are needed, the timer ends the step instead.
    return step_->replies > 0 && replies_ >= step_->replies && step_->quiet == 0;
  }

  void ArmTimer() {
    auto until = deadline_;
    // The quiet time can only bring the end forward; the step's deadline stays the upper limit
    // however many frames arrive.
    if (step_->quiet > 0) until = std::min(until, std::chrono::steady_clock::now() + Seconds(step_->quiet));
    timer_.expires_at(until);
    timer_.async_wait([this](beast::error_code ec) {
      // Setting a new expiry or cancelling completes the old wait with an error, so only a timer
      // that really ran out stops the loop.
      if (!ec) io_.stop();
    });
  }

  void ReadNext() {
    reading_ = true;
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
      reading_ = false;
      if (ec) {
        if (!closing_) std::cerr << "orvoctl: connection ended: " << ec.message() << "\n";
        open_ = false;
        io_.stop();
        return;
      }
      const std::string frame = beast::buffers_to_string(buffer_.data());
      // The next read appends to this buffer, so the frame is copied out and the buffer emptied
      // first.
      buffer_.clear();
      Print(frame);
      ++frames_;
      if (!IsStatisticsPush(frame)) ++replies_;
      // Started before the step is judged complete, so that a read is already pending when the
      // next step or Close() begins.
      ReadNext();
      if (StepComplete()) {
        timer_.cancel();
        io_.stop();
      } else {
        // Starts the quiet time again from this frame.
        ArmTimer();
      }
    });
  }

  asio::io_context& io_;
  websocket::stream<tcp::socket>& ws_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  // Points at the caller's step. The read handler may still use it during Close(), so the steps
  // must outlive that call.
  const Step* step_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
  long replies_ = 0;
  long frames_ = 0;
  bool reading_ = false;
  bool closing_ = false;
  // Turns false for good when a send or read fails; main then skips the closing handshake.
  bool open_ = true;
  bool stamp_;
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a peer gone mid-write gives EPIPE, never the end of the program
  if (argc == 3 && std::string_view(argv[1]) == "--helper") {
    return orvoctl::HelperCommand("/var/run/orvo-helper.sock", argv[2]);
  }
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
  Session session(io, ws, options->stamp);
  int status = 0;
  for (const auto& step : options->steps) {
    if (!session.Run(step, options->binary)) {
      std::cerr << "orvoctl: no reply in time to " << step.message.value_or("(listen)") << "\n";
      status = 3;
      break;
    }
    if (!session.Open()) {
      status = 1;
      break;
    }
  }
  if (session.Open()) session.Close();
  return status;
}
