#pragma once
// One upgraded WebSocket connection. All socket work runs on the control server's I/O thread; the
// connection's own threads (its read loop and its statistics writer) call these blocking
// operations, which hand the work to that thread and wait for it.
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <future>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Stop.h"
#include "platform/http/Beast.h"
#include "platform/peer/PeerCheck.h"
#include "webSocket/ConnectionLimit.h"

namespace webSocket {

// The largest message a client may send; a bigger one closes its connection with 1009 and a reason.
inline constexpr std::size_t kMaxMessageSize = 1 << 20;
// How long the closing handshake after an oversize message may take before the socket is closed.
inline constexpr std::chrono::seconds kCloseLimit{5};
// A write that has not completed by then closes the connection: a client that stops reading must
// not hold its write lock, and with it the command lock, for longer.
inline constexpr std::chrono::seconds kWriteLimit{10};

// The process the peer check let in, and where to look for it again.
struct PeerBinding {
  peer::Endpoints endpoints;
  peer::Owner owner;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Stream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

  // peer: set when the upgrade was checked (config::PeerCheck).
  Connection(Stream stream, std::string remoteAddress, ConnectionSlot slot,
             std::optional<PeerBinding> peer = std::nullopt);

  // The next complete data message, text or binary alike.
  base::Result<std::string> ReadMessage();
  // Sends one text frame; the write lock keeps frames of both threads whole.
  base::Result<void> WriteText(std::string_view text);
  // Closes the network connection without a closing handshake and ends every wait on it. Does not
  // wait for the I/O thread.
  void Close();
  // Requested once the connection is closed.
  base::StopToken Closed() const { return closed_.get_token(); }
  const std::string& RemoteAddress() const { return remote_; }
  // After every read, and again before a command that changes state: true while the checked
  // process alone still holds the client's socket (or nothing was checked). Otherwise logs why and closes the connection: a
  // descriptor handed to another process, or kept by a child after fork, drives nothing.
  bool ConfirmPeer();

 private:
  void CloseSocket();
  // On the I/O thread: the next part of the message into buffer, then `done`.
  void ReadPart(boost::beast::flat_buffer& buffer, std::promise<boost::beast::error_code>& done);

  Stream stream_;
  boost::asio::steady_timer writeTimer_;
  std::mutex writeMutex_;
  // On the I/O thread: the write under way, and whether one ran out of time.
  std::uint64_t writes_ = 0;
  bool writePending_ = false;
  bool writeExpired_ = false;
  base::StopSource closed_;
  const std::string remote_;
  const ConnectionSlot slot_;
  const std::optional<PeerBinding> peer_;
};

}  // namespace webSocket
