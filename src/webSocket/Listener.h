#pragma once
// The control server's listening socket and its accept loop on the server's I/O context. It
// outlives failures: a shortage of descriptors pauses accepting briefly instead of spinning, and a
// listener that breaks is opened afresh with backoff. Only when listening cannot be restored for
// kRestoreLimit does the process end, so that launchd starts it again with a control channel.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <optional>

#include "platform/base/Error.h"

namespace webSocket {

inline constexpr std::chrono::milliseconds kShortageWait{100};
inline constexpr std::chrono::milliseconds kMinRestoreWait{100};
inline constexpr std::chrono::seconds kMaxRestoreWait{5};
inline constexpr std::chrono::seconds kRestoreLimit{60};

class Listener {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using Handler = std::function<void(Socket)>;

  // restoreLimit: how long a restore may keep failing before the process ends.
  Listener(boost::asio::io_context& io, boost::asio::ip::tcp::endpoint endpoint, Handler onAccept,
           std::chrono::milliseconds restoreLimit = kRestoreLimit);

  // Opens, binds and listens; fails with "listen tcp ADDRESS:PORT: STEP: REASON".
  base::Result<void> Open();
  // Accepts connections, each socket close-on-exec, and hands each to the handler.
  void Accept();
  // Closes the listener and opens it afresh after a wait that grows with each failed attempt.
  void Restore();

 private:
  void OnAccept(const boost::system::error_code& ec, Socket socket);
  void Reopen();

  boost::asio::io_context& io_;
  const boost::asio::ip::tcp::endpoint endpoint_;
  const Handler onAccept_;
  const std::chrono::milliseconds restoreLimit_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer timer_;
  std::chrono::milliseconds restoreWait_ = kMinRestoreWait;
  std::optional<std::chrono::steady_clock::time_point> restoringSince_;
};

}  // namespace webSocket
