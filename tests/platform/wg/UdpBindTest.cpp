// The default UDP bind on the loopback of a private network namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "PageResidency.h"
#include "platform/wg/UdpBind.h"

namespace wgtest {
namespace {

using namespace wg;
using namespace std::chrono_literals;

// A plain UDP socket on the loopback of a family.
struct Peer {
  // Owned by this object and closed in its destructor, so pass a Peer by reference; a copy would
  // close the same descriptor again.
  int fd;
  // The address with the port the kernel chose, which the bind should report as the source.
  Endpoint at;
  explicit Peer(const char* address) {
    const auto parsed = *Endpoint::Parse(std::string(address).find(':') != std::string::npos
                                             ? "[" + std::string(address) + "]:0"
                                             : std::string(address) + ":0");
    fd = socket(parsed.IsV4() ? AF_INET : AF_INET6, SOCK_DGRAM, 0);
    EXPECT_EQ(bind(fd, parsed.Sockaddr(), parsed.SockaddrLength()), 0);
    sockaddr_storage name{};
    socklen_t len = sizeof name;
    // The chosen port exists after bind alone, so the name is read back here.
    getsockname(fd, reinterpret_cast<sockaddr*>(&name), &len);
    at = *Endpoint::FromSockaddr(reinterpret_cast<sockaddr*>(&name), len);
    // A lost datagram makes Receive return an empty string after two seconds instead of hanging
    // the test.
    timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const int room = 4 << 20;  // a whole batch waits here before the test reads it
    // The FORCE variant may exceed the system's limit on receive buffers but needs CAP_NET_ADMIN.
    // The result is not checked, so without that right the buffer keeps its default size.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
  }
  ~Peer() { close(fd); }
  void SendTo(const Endpoint& to, const std::string& text) const {
    ASSERT_EQ(sendto(fd, text.data(), text.size(), 0, to.Sockaddr(), to.SockaddrLength()),
              static_cast<ssize_t>(text.size()));
  }
  std::string Receive() const {
    char buf[2048];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n < 0 ? "" : std::string(buf, static_cast<std::size_t>(n));
  }
};

// Gathers datagrams over as many batches as it takes, as text and sender address. Receive blocks
// while nothing arrives, so expected must not exceed what is sent; an error or a count of zero, as
// after Close, ends the loop early.
std::vector<std::pair<std::string, std::string>> ReceiveAll(UdpBind& bind, std::size_t expected) {
  std::vector<ReceivedDatagram> batch(bind.BatchSize());
  std::vector<std::pair<std::string, std::string>> got;
  while (got.size() < expected) {
    auto n = bind.Receive(batch);
    if (!n || *n == 0) break;
    for (std::size_t i = 0; i < *n; ++i) {
      // The bytes are copied out here, since the batch refers to the bind's own buffers, which the
      // next Receive may fill again.
      got.emplace_back(std::string(batch[i].data.begin(), batch[i].data.end()), batch[i].source.ToString());
    }
  }
  return got;
}

TEST(UdpBind, ReceivesOnIpv4AndIpv6WithTheSenderAddress) {
  UdpBind bind;
  // Port 0 lets the system choose, and the number returned serves both address families.
  auto port = bind.Open(0);
  ASSERT_TRUE(port.has_value()) << port.error().Message();
  ASSERT_NE(*port, 0);
  Peer v4("127.0.0.1");
  Peer v6("::1");
  v4.SendTo(*Endpoint::Parse("127.0.0.1:" + std::to_string(*port)), "four");
  v6.SendTo(*Endpoint::Parse("[::1]:" + std::to_string(*port)), "six");
  auto got = ReceiveAll(bind, 2);
  // Nothing fixes the order between the two families; sorting puts "four" before "six".
  std::sort(got.begin(), got.end());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (std::pair<std::string, std::string>{"four", v4.at.ToString()}));
  EXPECT_EQ(got[1], (std::pair<std::string, std::string>{"six", v6.at.ToString()}));
}

TEST(UdpBind, SendsAndReceivesABatchInOrderBatchedOrOneByOne) {
  for (const UdpBind::Calls calls : {UdpBind::Calls::kBatched, UdpBind::Calls::kOneByOne}) {
    UdpBind bind(calls);
    auto port = bind.Open(0);
    ASSERT_TRUE(port.has_value());
    for (const char* address : {"127.0.0.1", "::1"}) {
      Peer peer(address);
      std::vector<std::string> texts;
      std::vector<std::span<const std::uint8_t>> datagrams;
      for (int i = 0; i < 300; ++i) texts.push_back("datagram " + std::to_string(i));  // more than one sendmmsg
      for (const auto& t : texts) datagrams.emplace_back(reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
      // All 300 are sent before the first is read, which is why Peer enlarges its receive buffer.
      ASSERT_TRUE(bind.Send(peer.at, datagrams).has_value());
      // Stops at the first mismatch, because after a loss each further Receive could wait out its
      // two seconds.
      for (const auto& t : texts) ASSERT_EQ(peer.Receive(), t) << address;

      const auto bindAt = *Endpoint::Parse(std::string(peer.at.IsV4() ? "127.0.0.1" : "[::1]") + ":" + std::to_string(*port));
      for (const auto& t : texts) peer.SendTo(bindAt, t);
      // 300 datagrams may need several calls, and the order must hold across them too.
      const auto got = ReceiveAll(bind, texts.size());
      ASSERT_EQ(got.size(), texts.size()) << address;
      for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(got[i].first, texts[i]) << address;
    }
  }
}

// A received datagram's page is resident until the bind has had nothing for its idle period; then
// the buffers' memory goes back to the system, and the next datagram is received as ever.
TEST(UdpBind, AnIdleBindGivesItsReceiveBuffersMemoryBack) {
  for (const UdpBind::Calls calls : {UdpBind::Calls::kBatched, UdpBind::Calls::kOneByOne}) {
    UdpBind bind(calls, 100ms);
    auto port = bind.Open(0);
    ASSERT_TRUE(port.has_value());
    Peer peer("127.0.0.1");
    const auto bindAt = *Endpoint::Parse("127.0.0.1:" + std::to_string(*port));
    std::vector<ReceivedDatagram> batch(bind.BatchSize());
    peer.SendTo(bindAt, std::string(1400, 'x'));
    auto first = bind.Receive(batch);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(*first, 1u);
    // Kept to watch this page's residency later; the bytes themselves are not read again.
    const std::uint8_t* buffer = batch[0].data.data();
    EXPECT_TRUE(PageResident(buffer));

    // Receive blocks until "after" is sent below, so it runs on a thread of its own while this one
    // watches the page.
    auto next = std::async(std::launch::async, [&] { return ReceiveAll(bind, 1); });
    bool released = false;
    // Up to 100 checks 50 ms apart allow five seconds for an idle period of 100 ms, which leaves
    // room on a slow machine.
    for (int i = 0; i < 100 && !released; ++i) {
      std::this_thread::sleep_for(50ms);
      released = !PageResident(buffer);
    }
    EXPECT_TRUE(released);
    peer.SendTo(bindAt, "after");
    const auto got = next.get();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, "after");
  }
}

TEST(UdpBind, CloseWakesTheReceiverAndTheSamePortOpensAgain) {
  UdpBind bind;
  auto port = bind.Open(0);
  ASSERT_TRUE(port.has_value());
  std::vector<ReceivedDatagram> batch(bind.BatchSize());
  auto receiver = std::async(std::launch::async, [&] { return bind.Receive(batch); });
  // Still waiting after 100 ms shows that the call is blocked, so it is Close that ends it.
  EXPECT_EQ(receiver.wait_for(100ms), std::future_status::timeout);
  bind.Close();
  ASSERT_EQ(receiver.wait_for(2s), std::future_status::ready);
  // A closed bind reports zero datagrams rather than an error, and ReceiveAll relies on this to
  // stop.
  EXPECT_EQ(receiver.get(), 0u);
  const std::uint8_t byte = 1;
  const std::span<const std::uint8_t> one[] = {{&byte, 1}};
  EXPECT_FALSE(bind.Send(*Endpoint::Parse("127.0.0.1:9"), one).has_value()) << "closed";

  // The same object takes the same port, so Close must have released it in full.
  EXPECT_EQ(bind.Open(*port), *port);
  Peer peer("127.0.0.1");
  peer.SendTo(*Endpoint::Parse("127.0.0.1:" + std::to_string(*port)), "again");
  EXPECT_EQ(ReceiveAll(bind, 1).at(0).first, "again");
}

TEST(UdpBind, APortInUseIsRefused) {
  UdpBind first;
  auto port = first.Open(0);
  ASSERT_TRUE(port.has_value());
  UdpBind second;
  // The first bind stays open to the end of the test, so its port is still held here.
  auto taken = second.Open(*port);
  ASSERT_FALSE(taken.has_value());
  EXPECT_NE(taken.error().Message().find("Address already in use"), std::string::npos) << taken.error().Message();
}

}  // namespace
}  // namespace wgtest
