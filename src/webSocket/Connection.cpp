#include "webSocket/Connection.h"

#include <boost/asio/dispatch.hpp>
#include <fmt/format.h>
#include <future>
#include <utility>

#include "platform/base/Log.h"
#include "platform/http/Beast.h"

namespace webSocket {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// RFC 6455 close codes by the names peers and logs know them.
std::string_view CloseCodeName(unsigned code) {
  switch (code) {
    case 1000: return "normal";
    case 1001: return "going away";
    case 1002: return "protocol error";
    case 1003: return "unsupported data";
    case 1005: return "no status";
    case 1006: return "abnormal closure";
    case 1007: return "invalid payload data";
    case 1008: return "policy violation";
    case 1009: return "message too big";
    case 1010: return "mandatory extension missing";
    case 1011: return "internal server error";
    case 1015: return "TLS handshake error";
    default: return "";
  }
}

std::string ReadErrorText(const beast::error_code& ec, const websocket::close_reason& reason) {
  if (ec == websocket::error::closed) {
    std::string text = fmt::format("websocket: close {}", static_cast<unsigned>(reason.code));
    if (auto name = CloseCodeName(reason.code); !name.empty()) text += fmt::format(" ({})", name);
    if (!reason.reason.empty()) text += fmt::format(": {}", std::string_view(reason.reason.data(), reason.reason.size()));
    return text;
  }
  if (ec == asio::error::eof || ec == beast::http::error::end_of_stream) {
    return "websocket: close 1006 (abnormal closure): unexpected EOF";
  }
  if (ec == websocket::error::message_too_big) return "websocket: read limit exceeded";
  if (ec == asio::error::operation_aborted) return "use of closed network connection";
  return ec.message();
}

}  // namespace

Connection::Connection(Stream stream, std::string remoteAddress, ConnectionSlot slot, std::optional<PeerBinding> peer)
    : stream_(std::move(stream)),
      writeTimer_(stream_.get_executor()),
      remote_(std::move(remoteAddress)),
      slot_(std::move(slot)),
      peer_(std::move(peer)) {
  stream_.read_message_max(0);  // ReadPart enforces kMaxMessageSize, with its own close
}

base::Result<std::string> Connection::ReadMessage() {
  std::promise<beast::error_code> done;
  beast::flat_buffer buffer;
  asio::dispatch(stream_.get_executor(), [&] { ReadPart(buffer, done); });
  const beast::error_code ec = done.get_future().get();
  if (ec) return base::Fail(ReadErrorText(ec, stream_.reason()));
  return beast::buffers_to_string(buffer.data());
}

// Read part by part, so that an oversize message is answered by a closing handshake of our own:
// the close frame with 1009 and its reason, then the rest of what the client sends is read and
// dropped until its close frame. Closing the socket on unread data would reset the connection, and
// the client would see 1006 instead of the frame.
void Connection::ReadPart(beast::flat_buffer& buffer, std::promise<beast::error_code>& done) {
  constexpr std::size_t kPart = 64 * 1024;
  stream_.async_read_some(buffer, kPart, [this, self = shared_from_this(), &buffer, &done](beast::error_code ec,
                                                                                          std::size_t) {
    if (ec) return done.set_value(ec);
    if (buffer.size() > kMaxMessageSize) {
      beast::get_lowest_layer(stream_).expires_after(kCloseLimit);
      const websocket::close_reason reason(websocket::close_code::too_big, "message too big");
      return stream_.async_close(reason, [&done](beast::error_code) {
        done.set_value(websocket::error::message_too_big);
      });
    }
    if (stream_.is_message_done()) return done.set_value({});
    ReadPart(buffer, done);
  });
}

base::Result<void> Connection::WriteText(std::string_view text) {
  std::lock_guard lock(writeMutex_);
  std::promise<beast::error_code> done;
  asio::dispatch(stream_.get_executor(), [&] {
    const std::uint64_t write = ++writes_;
    writePending_ = true;
    writeTimer_.expires_after(kWriteLimit);
    writeTimer_.async_wait([self = shared_from_this(), write](beast::error_code ec) {
      // A wait that fired as its write completed must not close the connection.
      if (ec || !self->writePending_ || self->writes_ != write) return;
      self->writeExpired_ = true;
      self->CloseSocket();
    });
    stream_.text(true);
    stream_.async_write(asio::buffer(text.data(), text.size()), [&](beast::error_code ec, std::size_t) {
      writePending_ = false;
      writeTimer_.cancel();
      done.set_value(writeExpired_ ? beast::error_code(asio::error::timed_out) : ec);
    });
  });
  if (const beast::error_code ec = done.get_future().get()) {
    if (ec == asio::error::timed_out) return base::Fail("i/o timeout");
    return base::Fail(ec.message());
  }
  return {};
}

bool Connection::ConfirmPeer() {
  if (!peer_) return true;
  const auto same = peer::SameOwner(peer_->endpoints, peer_->owner);
  if (same && *same) return true;
  base::Logf("🛑 WebSocket peer check: the connection of PID {} is closed: {}", peer_->owner.pid,
             same ? "another process holds its socket now" : same.error().Message());
  Close();
  return false;
}

void Connection::Close() {
  closed_.request_stop();
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->CloseSocket(); });
}

void Connection::CloseSocket() {
  closed_.request_stop();
  writeTimer_.cancel();
  beast::error_code ignored;
  auto& socket = beast::get_lowest_layer(stream_).socket();
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace webSocket
