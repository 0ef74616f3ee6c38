#include "webSocket/Listener.h"

#include <boost/asio/strand.hpp>
#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/Log.h"

namespace webSocket {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// No child of the service may hold its control sockets.
void SetCloseOnExec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Too few descriptors or buffers: another try at once would fail the same way.
bool IsShortage(const boost::system::error_code& ec) {
  const int v = ec.value();
  return ec.category() == boost::system::system_category() &&
         (v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM);
}

// Failures of one pending connection, which accept(2) passes on; the listener is fine.
bool IsConnectionFailure(const boost::system::error_code& ec) {
  const int v = ec.value();
  return ec.category() == boost::system::system_category() &&
         (v == ECONNABORTED || v == EPROTO || v == EPERM || v == EINTR || v == EAGAIN || v == ENETDOWN ||
          v == ENOPROTOOPT || v == EHOSTDOWN || v == EHOSTUNREACH || v == ENETUNREACH || v == EOPNOTSUPP
#ifdef ENONET
          || v == ENONET
#endif
         );
}

}  // namespace

Listener::Listener(asio::io_context& io, tcp::endpoint endpoint, Handler onAccept,
                   std::chrono::milliseconds restoreLimit)
    : io_(io),
      endpoint_(std::move(endpoint)),
      onAccept_(std::move(onAccept)),
      restoreLimit_(restoreLimit),
      acceptor_(io),
      timer_(io) {}

base::Result<void> Listener::Open() {
  boost::system::error_code ec;
  acceptor_.close(ec);
  std::string_view step = "listen";
  acceptor_.open(endpoint_.protocol(), ec);
  if (!ec) {
    SetCloseOnExec(acceptor_.native_handle());
    acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  }
  if (!ec) {
    step = "bind";
    acceptor_.bind(endpoint_, ec);
  }
  if (!ec) {
    step = "listen";
    acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    return base::Fail(fmt::format("listen tcp {}:{}: {}: {}", endpoint_.address().to_string(), endpoint_.port(), step,
                                  ec.message()));
  }
  return {};
}

void Listener::Accept() {
  acceptor_.async_accept(asio::make_strand(io_), [this](const boost::system::error_code& ec, Socket socket) {
    OnAccept(ec, std::move(socket));
  });
}

void Listener::OnAccept(const boost::system::error_code& ec, Socket socket) {
  if (ec == asio::error::operation_aborted) return;  // closed for a restore
  if (!ec) {
    SetCloseOnExec(socket.native_handle());
    Accept();
    onAccept_(std::move(socket));
    return;
  }
  if (IsConnectionFailure(ec)) return Accept();
  base::Logf("❌ WebSocket accept error: {}", ec.message());
  if (!IsShortage(ec)) return Restore();
  timer_.expires_after(kShortageWait);
  timer_.async_wait([this](const boost::system::error_code& waited) {
    if (!waited) Accept();
  });
}

void Listener::Restore() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  if (!restoringSince_) restoringSince_ = std::chrono::steady_clock::now();
  timer_.expires_after(restoreWait_);
  timer_.async_wait([this](const boost::system::error_code& waited) {
    if (!waited) Reopen();
  });
  restoreWait_ = std::min<std::chrono::milliseconds>(restoreWait_ * 2, kMaxRestoreWait);
}

void Listener::Reopen() {
  auto opened = Open();
  if (opened) {
    base::Logf("WebSocket server listening again at ws://localhost:{}/ws", endpoint_.port());
    restoringSince_.reset();
    restoreWait_ = kMinRestoreWait;
    Accept();
    return;
  }
  base::Logf("❌ Failed to start WebSocket server: {}", opened.error().Message());
  if (std::chrono::steady_clock::now() - *restoringSince_ >= restoreLimit_) {
    // Without a control channel the service is of no use; launchd starts it again.
    base::Log("❌ WebSocket server cannot listen again; the service ends");
    std::_Exit(1);
  }
  Restore();
}

}  // namespace webSocket
