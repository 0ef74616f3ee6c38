// The whole device over a fake TUN and a fake network: two devices talk WireGuard to each other.
#include <gtest/gtest.h>

#include <atomic>

#include "DeviceHarness.h"
#include "TestPackets.h"
#include "platform/wg/Messages.h"
#include "platform/wg/Noise.h"

namespace wgtest {
using namespace wg;
namespace {

// Counts what crosses the fake network by message type and sender.
struct Traffic {
  std::mutex mutex;
  std::map<std::pair<std::string, std::uint32_t>, int> counts;  // (from address, type)
  std::map<std::pair<std::string, std::uint32_t>, std::uint64_t> bytes;
  std::atomic<bool> dropAll{false};

  FakeNetwork::Filter Filter() {
    return [this](const Endpoint& from, const Endpoint&, std::span<const std::uint8_t> d) {
      std::lock_guard lock(mutex);
      const auto key = std::pair{from.ToString(), ClassifyDatagram(d)};
      ++counts[key];
      bytes[key] += d.size();
      return !dropAll.load();
    };
  }
  int Count(const Endpoint& from, std::uint32_t type) {
    std::lock_guard lock(mutex);
    return counts[{from.ToString(), type}];
  }
  // Transport datagrams with no payload: 16-byte header and 16-byte tag.
  int Keepalives(const Endpoint& from) {
    std::lock_guard lock(mutex);
    return keepalives[from.ToString()];
  }
  std::map<std::string, int> keepalives;
  FakeNetwork::Filter KeepaliveAware() {
    auto base = Filter();
    return [this, base](const Endpoint& from, const Endpoint& to, std::span<const std::uint8_t> d) {
      if (ClassifyDatagram(d) == kMessageTransport && d.size() == kTransportOverhead) {
        std::lock_guard lock(mutex);
        ++keepalives[from.ToString()];
      }
      return base(from, to, d);
    };
  }
};

Timing FastTiming() {
  Timing t;
  t.rekeyTimeout = 300ms;
  t.rekeyTimeoutJitterMax = 0ms;
  t.keepaliveTimeout = 400ms;
  return t;
}

struct TwoDevices : testing::Test {
  std::shared_ptr<FakeNetwork> network = std::make_shared<FakeNetwork>();
  Traffic traffic;
  Timing timing = FastTiming();
  std::unique_ptr<TestDevice> a;  // 10.9.0.1 on host 192.0.2.1, port 51820
  std::unique_ptr<TestDevice> b;  // 10.9.0.2 on host 192.0.2.2, port 51821
  std::string psk = std::string(63, '0') + "7";

  void SetUp() override { network->SetFilter(traffic.KeepaliveAware()); }

  void Start(bool aKnowsB = true, bool bKnowsA = false, const std::string& extraA = "",
             const std::string& extraB = "") {
    a = std::make_unique<TestDevice>(network, "192.0.2.1", timing);
    b = std::make_unique<TestDevice>(network, "192.0.2.2", timing);
    a->Set("private_key=" + a->PrivateHex() + "\nlisten_port=51820\npublic_key=" + b->PublicHex() +
           "\npreshared_key=" + psk + "\nallowed_ip=10.9.0.2/32\n" +
           (aKnowsB ? "endpoint=192.0.2.2:51821\n" : "") + extraA);
    b->Set("private_key=" + b->PrivateHex() + "\nlisten_port=51821\npublic_key=" + a->PublicHex() +
           "\npreshared_key=" + psk + "\nallowed_ip=10.9.0.1/32\n" +
           (bKnowsA ? "endpoint=192.0.2.1:51820\n" : "") + extraB);
    ASSERT_TRUE(a->device->Up());
    ASSERT_TRUE(b->device->Up());
  }

  Endpoint AEnd() { return *Endpoint::Parse("192.0.2.1:51820"); }
  Endpoint BEnd() { return *Endpoint::Parse(b->address + ":51821"); }

  // Sends a packet into one device's TUN and expects exactly it out of the other's.
  void ExpectDelivered(TestDevice& from, TestDevice& to, const std::vector<std::uint8_t>& packet) {
    from.tun->Inject(packet);
    auto out = to.tun->TakeWritten(5000ms);
    ASSERT_TRUE(out.has_value()) << "nothing came out of the other side";
    EXPECT_EQ(*out, packet);
  }
};

TEST_F(TwoDevices, HandshakeThenPacketsFlowBothWays) {
  Start();
  ExpectDelivered(*a, *b, UdpPacket("10.9.0.1", "10.9.0.2", "hello"));
  ExpectDelivered(*b, *a, UdpPacket("10.9.0.2", "10.9.0.1", "hello back"));
  for (int i = 0; i < 50; ++i) ExpectDelivered(*a, *b, UdpPacket("10.9.0.1", "10.9.0.2", std::string(i * 20, 'x')));

  EXPECT_EQ(traffic.Count(AEnd(), kMessageInitiation), 1);
  EXPECT_EQ(traffic.Count(BEnd(), kMessageResponse), 1);
  EXPECT_NE(a->GetOne("last_handshake_time_sec"), "0");
  EXPECT_NE(b->GetOne("last_handshake_time_sec"), "0") << "the responder's handshake completes with the first data";
  EXPECT_EQ(b->GetOne("endpoint"), "192.0.2.1:51820") << "the responder learns the initiator's endpoint";
}

TEST_F(TwoDevices, CountersMatchWhatCrossedTheNetwork) {
  Start();
  ExpectDelivered(*a, *b, UdpPacket("10.9.0.1", "10.9.0.2", "ping"));
  ExpectDelivered(*b, *a, UdpPacket("10.9.0.2", "10.9.0.1", "pong"));
  // Let the keepalives settle, then compare each side's counters with the other's.
  std::this_thread::sleep_for(timing.keepaliveTimeout * 2);
  std::uint64_t fromA = 0;
  std::uint64_t fromB = 0;
  {
    std::lock_guard lock(traffic.mutex);
    for (auto& [key, bytes] : traffic.bytes) (key.first == AEnd().ToString() ? fromA : fromB) += bytes;
  }
  EXPECT_EQ(std::stoull(a->GetOne("tx_bytes")), fromA);
  EXPECT_EQ(std::stoull(b->GetOne("rx_bytes")), fromA);
  EXPECT_EQ(std::stoull(b->GetOne("tx_bytes")), fromB);
  EXPECT_EQ(std::stoull(a->GetOne("rx_bytes")), fromB);
}

TEST_F(TwoDevices, EitherSideMayInitiate) {
  Start(/*aKnowsB=*/false, /*bKnowsA=*/true);
  ExpectDelivered(*b, *a, UdpPacket("10.9.0.2", "10.9.0.1", "from b first"));
  ExpectDelivered(*a, *b, UdpPacket("10.9.0.1", "10.9.0.2", "answer"));
  EXPECT_EQ(traffic.Count(BEnd(), kMessageInitiation), 1);
  EXPECT_EQ(traffic.Count(AEnd(), kMessageResponse), 1);
}

TEST_F(TwoDevices, Ipv6PacketsAreRoutedByTheirOwnNetworks) {
  Start(true, false, "allowed_ip=fd00::2/128\n", "allowed_ip=fd00::1/128\n");
  ExpectDelivered(*a, *b, UdpPacket("fd00::1", "fd00::2", "six"));
  ExpectDelivered(*b, *a, UdpPacket("fd00::2", "fd00::1", "six back"));
}

TEST_F(TwoDevices, PacketsFromAddressesOutsideThePeersNetworksAreDropped) {
  Start();
  ExpectDelivered(*a, *b, UdpPacket("10.9.0.1", "10.9.0.2", "open the session"));
  // b routes 10.9.0.0/24 to a, but a only accepts 10.9.0.2 from b.
  b->Set("public_key=" + a->PublicHex() + "\nallowed_ip=10.9.0.0/24\n");
  b->tun->Inject(UdpPacket("10.9.0.99", "10.9.0.1", "spoofed"));
  EXPECT_FALSE(a->tun->TakeWritten(300ms).has_value());
  EXPECT_TRUE(a->log.Contains("source address outside the peer's allowed IPs"));
  ExpectDelivered(*b, *a, UdpPacket("10.9.0.2", "10.9.0.1", "genuine"));
}

TEST_F(TwoDevices, PacketsWithoutARouteGoNowhere) {
  Start();
  a->tun->Inject(UdpPacket("10.9.0.1", "10.77.0.1", "nowhere"));
  a->tun->Inject({0x00, 0x01, 0x02});  // not IP at all
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(traffic.Count(AEnd(), kMessageInitiation), 0);
}

TEST_F(TwoDevices, OwnTunnelDatagramsReadFromTheTunAreNotReencrypted) {
  // a routes everything into the tunnel, including (for a moment) b's own address.
  Start(true, false, "allowed_ip=0.0.0.0/0\n");
  a->tun->Inject(UdpPacket("192.0.2.1", "192.0.2.2", "loop", 51820, 51821));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(traffic.Count(AEnd(), kMessageInitiation), 0) << "the device's own datagram was dropped";
  EXPECT_TRUE(a->log.Contains("own tunnel traffic"));
  // Other traffic to the same host still goes through the tunnel.
  ExpectDelivered(*a, *b, UdpPacket("10.9.0.1", "10.9.0.2", "fine"));
  a->tun->Inject(UdpPacket("10.9.0.1", "192.0.2.2", "another port", 51820, 53));
  EXPECT_TRUE(b->tun->TakeWritten(5000ms).has_value());
}

TEST_F(TwoDevices, PeerRoamsToANewAddress) {
  Start();
  ExpectDelivered(*a, *b, UdpPacket("10.9.0.1", "10.9.0.2", "before"));
  b->bind->MoveTo("192.0.2.3");
  b->address = "192.0.2.3";
  ExpectDelivered(*b, *a, UdpPacket("10.9.0.2", "10.9.0.1", "from the new address"));
  EXPECT_EQ(a->GetOne("endpoint"), "192.0.2.3:51821");
  ExpectDelivered(*a, *b, UdpPacket("10.9.0.1", "10.9.0.2", "after"));
}

TEST_F(TwoDevices, WrongPresharedKeyGivesNoSession) {
  Start();
  b->Set("public_key=" + a->PublicHex() + "\npreshared_key=" + std::string(64, 'f') + "\n");
  a->tun->Inject(UdpPacket("10.9.0.1", "10.9.0.2", "never"));
  EXPECT_FALSE(b->tun->TakeWritten(1000ms).has_value());
  EXPECT_EQ(a->GetOne("last_handshake_time_sec"), "0");
  EXPECT_EQ(b->GetOne("last_handshake_time_sec"), "0");
  EXPECT_GE(traffic.Count(AEnd(), kMessageInitiation), 2) << "the initiator keeps retrying";
}

TEST_F(TwoDevices, UnansweredInitiationsAreRetriedAndCompleteOnceThePeerIsBack) {
  Start();
  ASSERT_TRUE(b->device->Down());
  a->tun->Inject(UdpPacket("10.9.0.1", "10.9.0.2", "waits for b"));
  ASSERT_TRUE(Eventually([&] { return traffic.Count(AEnd(), kMessageInitiation) >= 3; }));
  EXPECT_TRUE(a->log.Contains("Handshake did not complete after"));
  ASSERT_TRUE(b->device->Up());
  auto out = b->tun->TakeWritten(5000ms);
  ASSERT_TRUE(out.has_value()) << "the staged packet goes out once the handshake completes";
  EXPECT_EQ(*out, UdpPacket("10.9.0.1", "10.9.0.2", "waits for b"));
}

TEST_F(TwoDevices, ReceivedDataIsAnsweredWithAKeepalive) {
  Start();
  ExpectDelivered(*a, *b, UdpPacket("10.9.0.1", "10.9.0.2", "one way only"));
  ASSERT_TRUE(Eventually([&] { return traffic.Keepalives(BEnd()) >= 1; })) << [&] {
    std::string all;
    for (auto& l : b->log.lines) all += l + "\n";
    return all;
  }();
  // Seen on the wire is not yet handled: A's receiver logs it a moment later.
  EXPECT_TRUE(Eventually([&] { return a->log.Contains("Receiving keepalive packet"); }));
}

TEST_F(TwoDevices, PersistentKeepaliveStartsAtOnceAndRepeats) {
  Start(true, false, "persistent_keepalive_interval=1\n");
  // Up with a persistent keepalive starts the handshake without any traffic.
  ASSERT_TRUE(Eventually([&] { return a->GetOne("last_handshake_time_sec") != "0"; }));
  const int first = traffic.Keepalives(AEnd());
  ASSERT_TRUE(Eventually([&] { return traffic.Keepalives(AEnd()) >= first + 2; }, 4000ms));
  EXPECT_EQ(a->GetOne("persistent_keepalive_interval"), "1");
}

TEST_F(TwoDevices, SessionsAreRenewedAfterTheirTime) {
  timing.rekeyAfterTime = 600ms;
  Start();
  ExpectDelivered(*a, *b, UdpPacket("10.9.0.1", "10.9.0.2", "first session"));
  std::this_thread::sleep_for(700ms);
  ExpectDelivered(*a, *b, UdpPacket("10.9.0.1", "10.9.0.2", "old session, asks for a new one"));
  ASSERT_TRUE(Eventually([&] { return traffic.Count(AEnd(), kMessageInitiation) == 2; }));
  ExpectDelivered(*a, *b, UdpPacket("10.9.0.1", "10.9.0.2", "either session"));
  ExpectDelivered(*b, *a, UdpPacket("10.9.0.2", "10.9.0.1", "reply"));
}

TEST_F(TwoDevices, SessionsAreRenewedAfterTheirMessageCountAndRefusedPastTheLimit) {
  timing.rekeyAfterMessages = 5;
  timing.rejectAfterMessages = 20;
  Start();
  for (int i = 0; i < 60; ++i) ExpectDelivered(*a, *b, UdpPacket("10.9.0.1", "10.9.0.2", "n" + std::to_string(i)));
  EXPECT_GE(traffic.Count(AEnd(), kMessageInitiation), 3) << "a new session at least every 20 messages";
}

TEST_F(TwoDevices, DownStopsTrafficAndUpResumesIt) {
  Start();
  ExpectDelivered(*a, *b, UdpPacket("10.9.0.1", "10.9.0.2", "up"));
  ASSERT_TRUE(a->device->Down());
  a->tun->Inject(UdpPacket("10.9.0.1", "10.9.0.2", "while down"));
  EXPECT_FALSE(b->tun->TakeWritten(300ms).has_value());
  ASSERT_TRUE(a->device->Up());
  ExpectDelivered(*a, *b, UdpPacket("10.9.0.1", "10.9.0.2", "up again"));
  EXPECT_EQ(traffic.Count(AEnd(), kMessageInitiation), 2) << "down forgets the session";
}

TEST_F(TwoDevices, NoSessionKeysOutliveTheirZeroing) {
  // Each way of dropping sessions, done on both sides after packets flowed both ways (so that
  // each receive thread has handled a batch of the session).
  struct Case {
    const char* name;
    Duration rejectAfterTime;
    std::function<void(TwoDevices&)> drop;
  };
  const Case cases[] = {
      {"zeroing timer", 200ms, [](TwoDevices&) {}},
      {"peer removal", Timing{}.rejectAfterTime,
       [](TwoDevices& t) {
         t.a->Set("public_key=" + t.b->PublicHex() + "\nremove=true\n");
         t.b->Set("public_key=" + t.a->PublicHex() + "\nremove=true\n");
       }},
      {"key change", Timing{}.rejectAfterTime,
       [](TwoDevices& t) {
         // Each side takes the other's key: the peer with its own new public key goes.
         const std::string aKey = t.a->PrivateHex();
         t.a->Set("private_key=" + t.b->PrivateHex() + "\n");
         t.b->Set("private_key=" + aKey + "\n");
       }},
  };
  const std::size_t before = Keypair::LiveCount();
  for (const Case& c : cases) {
    timing.rejectAfterTime = c.rejectAfterTime;
    Start();
    ExpectDelivered(*a, *b, UdpPacket("10.9.0.1", "10.9.0.2", "there"));
    ExpectDelivered(*b, *a, UdpPacket("10.9.0.2", "10.9.0.1", "and back"));
    EXPECT_GT(Keypair::LiveCount(), before) << c.name;
    c.drop(*this);
    EXPECT_TRUE(Eventually([&] { return Keypair::LiveCount() == before; })) << c.name << ": "
        << Keypair::LiveCount() - before << " keypair(s) left";
    a.reset();
    b.reset();
  }
}

TEST_F(TwoDevices, SeveralPeersEachGetTheirOwnPackets) {
  Start();
  TestDevice c(network, "192.0.2.4", timing);
  c.Set("private_key=" + c.PrivateHex() + "\nlisten_port=51822\npublic_key=" + a->PublicHex() +
        "\nallowed_ip=10.9.0.0/24\nendpoint=192.0.2.1:51820\n");
  ASSERT_TRUE(c.device->Up());
  a->Set("public_key=" + c.PublicHex() + "\nallowed_ip=10.9.0.3/32\n");
  ExpectDelivered(*a, *b, UdpPacket("10.9.0.1", "10.9.0.2", "to b"));
  ExpectDelivered(c, *a, UdpPacket("10.9.0.3", "10.9.0.1", "from c"));
  ExpectDelivered(*a, c, UdpPacket("10.9.0.1", "10.9.0.3", "to c"));
  EXPECT_FALSE(b->tun->TakeWritten(100ms).has_value()) << "b got nothing meant for c";
}

TEST_F(TwoDevices, HandshakeFloodBringsCookieRepliesAndTheRealPeerStillConnects) {
  // The load lasts this long after the flood is seen; handling the flood under a sanitizer on a
  // busy machine can take longer than the usual second, and the real peer must still meet the load.
  timing.underLoadAfter = 60s;
  Start(true, false, "persistent_keepalive_interval=1\n");
  ASSERT_TRUE(Eventually([&] { return a->GetOne("last_handshake_time_sec") != "0"; }));
  // A flood of initiations with a valid mac1 from a host b does not know.
  const Endpoint attacker = *Endpoint::Parse("192.0.2.66:4444");
  StaticIdentity stranger;
  const auto strangerKeys = crypto::GenerateX25519KeyPair();
  stranger.privateKey = strangerKeys.privateKey;
  stranger.publicKey = strangerKeys.publicKey;
  NoisePeerKeys towardB;
  towardB.remoteStatic = b->keys.publicKey;
  towardB.Precompute(stranger);
  CookieGenerator macs(timing.cookieRefreshTime);
  macs.SetPeerPublicKey(b->keys.publicKey);
  Handshake state;
  auto one = CreateInitiation(stranger, towardB, state, 99, Tai64nOf(std::chrono::system_clock::now()));
  ASSERT_TRUE(one.has_value());
  macs.AddMacs({reinterpret_cast<std::uint8_t*>(&*one), sizeof *one}, TimePoint{});
  for (int i = 0; i < 1000; ++i) b->bind->Enqueue(attacker, MessageBytes(*one));
  ASSERT_TRUE(Eventually([&] { return traffic.Count(BEnd(), kMessageCookieReply) >= 1; }));
  // The real peer's next handshake meets the load too, takes the cookie and gets through.
  a->Set("public_key=" + b->PublicHex() + "\nremove=true\n");
  a->Set("public_key=" + b->PublicHex() + "\npreshared_key=" + psk +
         "\nallowed_ip=10.9.0.2/32\nendpoint=192.0.2.2:51821\n");
  ExpectDelivered(*a, *b, UdpPacket("10.9.0.1", "10.9.0.2", "through the load"));
  EXPECT_TRUE(a->log.Contains("Received cookie response"));
  EXPECT_TRUE(b->log.Contains("Sending cookie response"));
}

// An idle device's TUN reader gives its buffers' memory back, and reads into them again after.
TEST(DeviceMemory, AnIdleTunReaderGivesItsBuffersMemoryBack) {
  auto tun = std::make_shared<FakeTun::State>();
  LogCapture log;
  DeviceOptions options;
  options.uapiDirectory.clear();
  options.idleRelease = std::chrono::milliseconds(100);
  auto device = Device::Create(std::make_unique<FakeTun>(tun),
                               std::make_unique<FakeBind>(std::make_shared<FakeNetwork>(), "192.0.2.1"),
                               log.MakeLogger(), options);
  ASSERT_TRUE(device.has_value());
  for (std::size_t round = 1; round <= 2; ++round) {
    tun->Inject(UdpPacket("10.9.0.1", "10.9.0.2", "round " + std::to_string(round)));
    const std::uint8_t* buffer = nullptr;
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard lock(tun->mutex);
      buffer = tun->reads == round ? tun->lastReadInto : nullptr;
      return buffer != nullptr;
    }));
    {
      std::lock_guard lock(tun->mutex);
      EXPECT_TRUE(tun->residentAfterRead) << round;
    }
    EXPECT_TRUE(Eventually([&] { return !PageResident(buffer); })) << round;
  }
  (*device)->Close();
}

}  // namespace
}  // namespace wgtest
