#include "platform/net/UdpConnection.h"

#include <gtest/gtest.h>

#include "support/UdpListener.h"

TEST(UdpConnection, EachSendIsOneWholeDatagram) {
  testsupport::UdpListener listener;
  auto connection = net::UdpConnection::Dial(listener.Address());
  ASSERT_TRUE(connection) << connection.error().Message();
  const std::string large(8000, 'x');
  for (const std::string& datagram : {std::string("{\"a\":1}"), large}) {
    ASSERT_TRUE(connection->Send(datagram));
    EXPECT_EQ(listener.Receive(), datagram);
  }
}

TEST(UdpConnection, AddressesThatCannotBeDialled) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "dial udp: missing address"},
      {"127.0.0.1", "dial udp: address 127.0.0.1: missing port in address"},
      {"::1:12201", "dial udp: address ::1:12201: too many colons in address"},
      {"[::1:12201", "dial udp: address [::1:12201: missing ']' in address"},
      {"a]b:12201", "dial udp: address a]b:12201: unexpected '[' or ']' in address"},
  };
  for (const auto& [address, error] : cases) {
    const auto connection = net::UdpConnection::Dial(address);
    ASSERT_FALSE(connection) << address;
    EXPECT_EQ(connection.error().Message(), error);
  }
  const auto badPort = net::UdpConnection::Dial("127.0.0.1:no-such-service");
  ASSERT_FALSE(badPort);
  EXPECT_TRUE(badPort.error().Message().starts_with("dial udp: lookup 127.0.0.1: ")) << badPort.error().Message();
}
