// The Linux TUN backend against the real kernel, in a private network namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "TestPackets.h"
#include "platform/wg/LinuxTun.h"
#include "platform/wg/Packet.h"

namespace wgtest {
namespace {

using namespace wg;

// Closes its descriptor at the end of the scope. A datagram socket serves both for traffic and as
// the handle that interface ioctls need.
struct Socket {
  int fd;
  explicit Socket(int family = AF_INET) : fd(socket(family, SOCK_DGRAM, 0)) {}
  ~Socket() { close(fd); }
};

// The zeroed structure and the bound of IFNAMSIZ - 1 keep the name terminated; beyond 15
// characters it is cut.
ifreq Request(const std::string& name) {
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
  return ifr;
}

// Gives the interface 10.7.0.1/24 and brings it up, as the routing code does on the host.
void AddressAndUp(const std::string& name) {
  Socket s;
  ifreq ifr = Request(name);
  auto* addr = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
  addr->sin_family = AF_INET;
  inet_pton(AF_INET, "10.7.0.1", &addr->sin_addr);
  ASSERT_EQ(ioctl(s.fd, SIOCSIFADDR, &ifr), 0) << std::strerror(errno);
  // The request still holds the name and the AF_INET family from the call before, so just the
  // address bytes change.
  inet_pton(AF_INET, "255.255.255.0", &addr->sin_addr);
  ASSERT_EQ(ioctl(s.fd, SIOCSIFNETMASK, &ifr), 0) << std::strerror(errno);
  // Flags and address share a union in ifreq, so the flags are handled last. They are read first
  // so that IFF_UP is added to those already set.
  ASSERT_EQ(ioctl(s.fd, SIOCGIFFLAGS, &ifr), 0);
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  ASSERT_EQ(ioctl(s.fd, SIOCSIFFLAGS, &ifr), 0) << std::strerror(errno);
}

// Four bytes are taken as IPv4, any other length as IPv6.
std::string ToText(std::span<const std::uint8_t> address) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(address.size() == 4 ? AF_INET : AF_INET6, address.data(), buf, sizeof buf);
  return buf;
}

// bufs points into storage, so storage must not be resized or its vectors replaced once the
// constructor has run.
struct Buffers {
  std::vector<std::vector<std::uint8_t>> storage;
  std::vector<PacketBuffer> bufs;
  explicit Buffers(std::size_t n) : storage(n, std::vector<std::uint8_t>(2048)) {
    for (auto& s : storage) bufs.push_back(PacketBuffer{s.data(), s.size(), 0});
  }
};

TEST(LinuxTun, CreatesAPointToPointInterfaceWithTheNameMtuAndQueueThatGoesAwayOnClose) {
  auto tun = LinuxTun::Create("utun4", 1420);
  ASSERT_TRUE(tun.has_value()) << tun.error().Message();
  EXPECT_EQ((*tun)->Name(), "utun4");
  EXPECT_EQ((*tun)->Mtu(), 1420);
  Socket s;
  ifreq ifr = Request("utun4");
  ASSERT_EQ(ioctl(s.fd, SIOCGIFMTU, &ifr), 0);
  EXPECT_EQ(ifr.ifr_mtu, 1420);
  ASSERT_EQ(ioctl(s.fd, SIOCGIFFLAGS, &ifr), 0);
  EXPECT_NE(ifr.ifr_flags & IFF_POINTOPOINT, 0);
  // TUN's own 500 overflows under one TCP stream, and every drop halves the stream's window.
  ASSERT_EQ(ioctl(s.fd, SIOCGIFTXQLEN, &ifr), 0);
  EXPECT_EQ(ifr.ifr_qlen, 1000);

  auto again = LinuxTun::Create("utun4", 1420);
  EXPECT_FALSE(again.has_value()) << "the name is taken while the first device lives";

  (*tun)->Close();
  // Index 0 means that no interface has this name.
  EXPECT_EQ(if_nametoindex("utun4"), 0u);
}

TEST(LinuxTun, RefusesBadNames) {
  // Linux itself would accept an empty name and choose one, so this refusal has to come from
  // Create. The second name has 29 characters, above the limit of 15.
  EXPECT_FALSE(LinuxTun::Create("", 1420).has_value());
  EXPECT_FALSE(LinuxTun::Create("a-name-far-too-long-for-linux", 1420).has_value());
}

class LinuxTunModes : public testing::TestWithParam<bool> {};

TEST_P(LinuxTunModes, CarriesPacketsBothWays) {
  auto tun = LinuxTun::Create("utun5", 1420, /*offload=*/GetParam());
  ASSERT_TRUE(tun.has_value());
  EXPECT_EQ((*tun)->Offloading(), GetParam());
  AddressAndUp("utun5");

  // Out of the host: a datagram to an address routed to the interface.
  Socket sender;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9999);
  inet_pton(AF_INET, "10.7.0.2", &to.sin_addr);
  ASSERT_EQ(sendto(sender.fd, "outbound", 8, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 8);
  // Packets are read and written at offset 16, which leaves headroom in front of them.
  Buffers in(8);
  std::vector<std::uint8_t> packet;
  for (int tries = 0; tries < 20 && packet.empty(); ++tries) {  // skip anything else the host sends
    auto read = (*tun)->Read(in.bufs, 16);
    ASSERT_TRUE(read.has_value());
    for (std::size_t i = 0; i < *read; ++i) {
      std::span<const std::uint8_t> p(in.bufs[i].data + 16, in.bufs[i].size);
      const auto ports = UdpPortsOf(p);
      if (ports && ports->destination == 9999) packet.assign(p.begin(), p.end());
    }
  }
  ASSERT_FALSE(packet.empty());
  // The UDP payload ends the packet, so its last 8 bytes are the text.
  EXPECT_EQ(std::string(packet.end() - 8, packet.end()), "outbound");
  EXPECT_EQ(ToText(DestinationAddress(packet)), "10.7.0.2");

  // Into the host: a datagram written to the interface reaches a local socket.
  Socket receiver;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(7777);
  inet_pton(AF_INET, "10.7.0.1", &local.sin_addr);
  ASSERT_EQ(bind(receiver.fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  const auto inbound = UdpPacket("10.7.0.2", "10.7.0.1", "inbound", 9999, 7777);
  Buffers out(1);
  std::memcpy(out.bufs[0].data + 16, inbound.data(), inbound.size());
  out.bufs[0].size = inbound.size();
  ASSERT_TRUE((*tun)->Write(out.bufs, 16).has_value());
  char got[64] = {};
  // If the datagram is lost, recv returns -1 after 2 s and the test fails instead of hanging.
  timeval timeout{2, 0};
  setsockopt(receiver.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ASSERT_EQ(recv(receiver.fd, got, sizeof got, 0), 7);
  EXPECT_STREQ(got, "inbound");
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutOffload, LinuxTunModes, testing::Bool());

TEST(LinuxTun, CloseWakesABlockedRead) {
  auto tun = LinuxTun::Create("utun6", 1420);
  ASSERT_TRUE(tun.has_value());
  Buffers in(2);
  // reader is declared last, so it is destroyed first and its thread has ended before the buffers
  // and the device go away. The interface is not brought up, so no packet can end the read early.
  auto reader = std::async(std::launch::async, [&] { return (*tun)->Read(in.bufs, 16); });
  // A timeout is the wanted result: the read is still blocked after 100 ms, so it is the close
  // that ends it.
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  (*tun)->Close();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_FALSE(reader.get().has_value());
}

}  // namespace
}  // namespace wgtest
