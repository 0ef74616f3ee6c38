#pragma once
// One upgraded WebSocket connection. All socket work runs on the control server's I/O thread; the
// connection's own threads (its read loop and its statistics writer) call these blocking
// operations, which hand the work to that thread and wait for it.
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/Error.h"

namespace webSocket {

class Connection {
 public:
  using Stream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

  Connection(Stream stream, std::string remoteAddress);

  // The next complete data message, text or binary alike.
  base::Result<std::string> ReadMessage();
  // Sends one text frame; the write lock keeps frames of both threads whole.
  base::Result<void> WriteText(std::string_view text);
  // Closes the network connection without a closing handshake.
  void Close();
  const std::string& RemoteAddress() const { return remote_; }

 private:
  Stream stream_;
  std::mutex writeMutex_;
  const std::string remote_;
};

}  // namespace webSocket
