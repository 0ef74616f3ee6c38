// The control listener's last resort: when its port stays taken, the process ends so that launchd
// can start it again with a control channel; a port that frees up in time is listened on again.
#include "webSocket/Listener.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

const tcp::endpoint kEndpoint(asio::ip::make_address("127.0.0.1"), 9098);

// Another socket listening on the port, as after a second instance took it.
class TakenPort {
 public:
  TakenPort() : acceptor_(io_, kEndpoint) {}
  void Release() { acceptor_.close(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
};

TEST(ControlListenerDeathTest, APortThatStaysTakenEndsTheProcessWithStatus1) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TakenPort taken;
        asio::io_context io;
        webSocket::Listener listener(io, kEndpoint, [](tcp::socket) {}, 300ms);
        listener.Restore();
        io.run();
      },
      testing::ExitedWithCode(1),
      "Failed to start WebSocket server: listen tcp 127.0.0.1:9098: bind: Address already in use(.|\n)*"
      "WebSocket server cannot listen again; the service ends");
}

TEST(ControlListener, APortFreedBeforeTheLimitIsListenedOnAgain) {
  std::optional<TakenPort> taken(std::in_place);
  asio::io_context io;
  webSocket::Listener listener(io, kEndpoint, [](tcp::socket) {}, 10s);
  listener.Restore();
  // The first attempts fail on the taken port; then it is freed.
  io.run_for(250ms);
  taken.reset();
  io.restart();
  io.run_for(1500ms);
  tcp::socket client(io);
  boost::system::error_code ec;
  client.connect(kEndpoint, ec);
  EXPECT_FALSE(ec) << ec.message();
}

}  // namespace
