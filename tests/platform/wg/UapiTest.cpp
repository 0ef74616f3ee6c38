// The UAPI "set" and "get" operations of a device (fake TUN and network underneath).
#include <gtest/gtest.h>

#include "DeviceHarness.h"

namespace wgtest {
namespace {

using namespace wg;

// Drives a device through its text configuration in process, without a socket, and reads the
// outcome back as text. Set feeds a body to the device as a stream, Get returns the full listing,
// and the harness's own Get and GetOne look up single keys in it. Each test gets a new device on
// its own fake network, while the steps within a test build on one another, so their order
// matters. Bodies are read line by line: a public_key line opens a peer section, and the lines
// after it apply to that peer.
const std::string kPrivate = "a8dc1e2a46c4b1cd9a5a5e3b1c8f2e4f6a7b8c9d0e1f2a3b4c5d6e7f8091a2b3";
// The same key after X25519 clamping. The first byte a8 already has its three low bits clear, so
// it stays; the last byte b3 loses its top bit (33) and gains the next one (73).
const std::string kPrivateClamped = "a8dc1e2a46c4b1cd9a5a5e3b1c8f2e4f6a7b8c9d0e1f2a3b4c5d6e7f8091a273";
// 62 zeros and two digits make the 64 hex digits of a 32-byte key; the peers differ in the last
// byte alone.
const std::string kPeer1 = std::string(62, '0') + "01";
const std::string kPeer2 = std::string(62, '0') + "02";
const std::string kPsk = std::string(62, 'a') + "bc";

struct UapiFixture : testing::Test {
  std::shared_ptr<FakeNetwork> network = std::make_shared<FakeNetwork>();
  TestDevice dev{network, "192.0.2.1", Timing{}};

  UapiResult Set(const std::string& text) {
    std::istringstream in(text);
    return dev.device->UapiSet(in);
  }
  // Dereferences the result unchecked, so the device must still be open; OperationsFailOnceClosed
  // calls IpcGet directly for that reason.
  std::string Get() { return *dev.device->IpcGet(); }
};

TEST_F(UapiFixture, GetListsDeviceAndPeersInTheStandardForm) {
  ASSERT_TRUE(Set("private_key=" + kPrivate + "\nlisten_port=51821\nfwmark=7\npublic_key=" + kPeer1 +
                  "\npreshared_key=" + kPsk + "\nendpoint=[2001:db8::1]:51820\npersistent_keepalive_interval=25\n"
                  "allowed_ip=10.1.2.3/8\nallowed_ip=::/0\npublic_key=" + kPeer2 + "\n"));
  EXPECT_EQ(Get(), "private_key=" + kPrivateClamped + "\nlisten_port=51821\nfwmark=7\n" +
                       "public_key=" + kPeer1 + "\npreshared_key=" + kPsk + "\nprotocol_version=1\n" +
                       "endpoint=[2001:db8::1]:51820\nlast_handshake_time_sec=0\nlast_handshake_time_nsec=0\n" +
                       "tx_bytes=0\nrx_bytes=0\npersistent_keepalive_interval=25\nallowed_ip=10.0.0.0/8\n" +
                       "allowed_ip=::/0\n" + "public_key=" + kPeer2 + "\npreshared_key=" + std::string(64, '0') +
                       "\nprotocol_version=1\nlast_handshake_time_sec=0\nlast_handshake_time_nsec=0\n" +
                       "tx_bytes=0\nrx_bytes=0\npersistent_keepalive_interval=0\n");
}

TEST_F(UapiFixture, AcceptsABodyWithoutTheFinalLineFeed) {
  ASSERT_TRUE(Set("private_key=" + kPrivate + "\nlisten_port=51821\npublic_key=" + kPeer1 +
                  "\nallowed_ip=0.0.0.0/0\nallowed_ip=::/0\nendpoint=192.0.2.9:51820\npreshared_key=" + kPsk +
                  "\npersistent_keepalive_interval=120"));
  // 120 is the value of the unterminated last line; a reader that waited for the line feed would
  // drop it or lose digits.
  EXPECT_EQ(dev.GetOne("persistent_keepalive_interval"), "120");
}

TEST_F(UapiFixture, BadLinesAreRefusedWithEinvalAndStopTheBody) {
  const std::string peer = "public_key=" + kPeer1 + "\n";
  // Each body has one bad line, at its end. Those about peer keys start with a valid public_key
  // line, since the same key outside a peer section would be refused for being in the wrong place
  // and prove nothing about its value. The limits are tested one past the end: 65535 is the last
  // port and 32 the longest IPv4 prefix.
  const std::pair<std::string, std::string> cases[] = {
      {"private_key=" + kPrivate.substr(1) + "\n", "private key of 63 digits"},
      {"private_key=" + std::string(64, 'g') + "\n", "private key not hex"},
      {"listen_port=65536\n", "port out of range"},
      {"listen_port=abc\n", "port not a number"},
      {"fwmark=0x10\n", "fwmark in hex"},
      {"replace_peers=false\n", "replace_peers other than true"},
      {"bogus=1\n", "unknown device key"},
      {"no equals sign\n", "line without a key"},
      {"public_key=\n", "empty public key"},
      {peer + "endpoint=example.com:51820\n", "host name endpoint"},
      {peer + "endpoint=10.0.0.1\n", "endpoint without port"},
      {peer + "allowed_ip=10.0.0.0/33\n", "prefix too long"},
      {peer + "allowed_ip=10.0.0.1\n", "prefix without length"},
      {peer + "protocol_version=2\n", "unknown protocol version"},
      {peer + "persistent_keepalive_interval=65536\n", "keepalive out of range"},
      {peer + "preshared_key=xyz\n", "short preshared key"},
      {peer + "update_only=false\n", "update_only other than true"},
      {peer + "remove=yes\n", "remove other than true"},
      {peer + "replace_allowed_ips=1\n", "replace_allowed_ips other than true"},
      {peer + "listen_port=1\n", "device key inside a peer section"},
  };
  for (const auto& [body, what] : cases) {
    const UapiResult result = Set(body);
    ASSERT_FALSE(result.has_value()) << what;
    EXPECT_EQ(result.error().code, -EINVAL) << what;
    // The key is searched for without its first digit because the first case sends just those 63
    // digits; this finds the full key as well.
    EXPECT_EQ(result.error().message.find(kPrivate.substr(1)), std::string::npos) << "no key value in " << what;
  }
  // Lines before the bad one stay applied.
  ASSERT_FALSE(Set("listen_port=4000\nbogus=1\nlisten_port=5000\n"));
  // 4000 shows that nothing is rolled back, and that the 5000 after the bad line was not reached.
  EXPECT_EQ(dev.GetOne("listen_port"), "4000");
}

TEST_F(UapiFixture, ASecondBodyAddsAndUpdatesPeersAndRemovesNone) {
  ASSERT_TRUE(Set("public_key=" + kPeer1 + "\nallowed_ip=10.0.0.1/32\nendpoint=192.0.2.10:1\n"));
  ASSERT_TRUE(Set("public_key=" + kPeer2 + "\nallowed_ip=10.0.0.2/32\n"));
  ASSERT_TRUE(Set("public_key=" + kPeer1 + "\nendpoint=192.0.2.11:2\nallowed_ip=10.0.0.3/32\n"));
  const auto get = dev.Get();
  EXPECT_EQ(get.count("public_key"), 2u);
  EXPECT_EQ(dev.GetOne("endpoint"), "192.0.2.11:2");
  std::vector<std::string> allowed;
  for (auto [it, end] = get.equal_range("allowed_ip"); it != end; ++it) allowed.push_back(it->second);
  EXPECT_EQ(allowed, (std::vector<std::string>{"10.0.0.1/32", "10.0.0.3/32", "10.0.0.2/32"}));
}

TEST_F(UapiFixture, PeerRemovalAndReplacement) {
  ASSERT_TRUE(Set("public_key=" + kPeer1 + "\nallowed_ip=10.0.0.1/32\npublic_key=" + kPeer2 + "\n"));
  ASSERT_TRUE(Set("public_key=" + kPeer1 + "\nreplace_allowed_ips=true\nallowed_ip=10.0.0.9/32\n"));
  EXPECT_EQ(dev.GetOne("allowed_ip"), "10.0.0.9/32");

  // The keepalive line after the removal must not bring the peer back.
  ASSERT_TRUE(Set("public_key=" + kPeer2 + "\nremove=true\npersistent_keepalive_interval=5\n"));
  EXPECT_EQ(dev.Get().count("public_key"), 1u) << "later lines of a removed peer are ignored";

  const std::string kPeer3 = std::string(62, '0') + "03";
  ASSERT_TRUE(Set("public_key=" + kPeer3 + "\nupdate_only=true\nallowed_ip=10.0.0.3/32\n"));
  EXPECT_EQ(dev.Get().count("public_key"), 1u) << "update_only does not create";
  ASSERT_TRUE(Set("public_key=" + kPeer1 + "\nupdate_only=true\npersistent_keepalive_interval=9\n"));
  EXPECT_EQ(dev.GetOne("persistent_keepalive_interval"), "9") << "but updates";

  // Both old peers go first, then the body adds the second one afresh, so one peer remains.
  ASSERT_TRUE(Set("replace_peers=true\npublic_key=" + kPeer2 + "\n"));
  const auto get = dev.Get();
  ASSERT_EQ(get.count("public_key"), 1u);
  EXPECT_EQ(get.find("public_key")->second, kPeer2);
}

TEST_F(UapiFixture, APeerWithTheDevicesOwnKeyIsIgnored) {
  // The private key line comes first, so the device has its identity by the time the peer section
  // names the matching public key.
  ASSERT_TRUE(Set("private_key=" + dev.PrivateHex() + "\npublic_key=" + dev.PublicHex() + "\nallowed_ip=10.0.0.1/32\n"));
  EXPECT_EQ(dev.Get().count("public_key"), 0u);
  // A peer already there goes when the device takes its key.
  ASSERT_TRUE(Set("private_key=" + kPrivate + "\npublic_key=" + dev.PublicHex() + "\n"));
  // With another private key in place, the harness's public key belongs to an ordinary peer and is
  // kept.
  EXPECT_EQ(dev.Get().count("public_key"), 1u);
  ASSERT_TRUE(Set("private_key=" + dev.PrivateHex() + "\n"));
  EXPECT_EQ(dev.Get().count("public_key"), 0u);
}

TEST_F(UapiFixture, ZeroPrivateKeyRemovesIt) {
  ASSERT_TRUE(Set("private_key=" + kPrivate + "\n"));
  ASSERT_TRUE(Set("private_key=" + std::string(64, '0') + "\n"));
  EXPECT_EQ(dev.Get().count("private_key"), 0u);
}

TEST_F(UapiFixture, ListenPortAndFwmarkReachTheBindWhileUp) {
  // The device is brought up first so that the new port and mark have to reach a bind that is
  // already open.
  ASSERT_TRUE(dev.device->Up());
  ASSERT_TRUE(Set("listen_port=51999\nfwmark=42\n"));
  EXPECT_EQ(dev.GetOne("listen_port"), "51999");
  EXPECT_EQ(dev.bind->Local().Port(), 51999);
  EXPECT_EQ(dev.bind->Mark(), 42u);
  ASSERT_TRUE(dev.device->Down());
  EXPECT_EQ(dev.GetOne("listen_port"), "51999") << "the configured port while down";
}

TEST_F(UapiFixture, SecretsNeverReachTheLog) {
  ASSERT_TRUE(dev.device->Up());
  ASSERT_TRUE(Set("private_key=" + kPrivate + "\npublic_key=" + kPeer1 + "\npreshared_key=" + kPsk +
                  "\nendpoint=192.0.2.2:1\nallowed_ip=10.0.0.0/8\npersistent_keepalive_interval=1\n"));
  // Two bodies that fail: 64 characters ending in non-hex "zz", and a preshared key one digit too
  // long. An error message that quoted the refused value would put most of a secret in the log.
  ASSERT_FALSE(Set("private_key=" + kPrivate.substr(2) + "zz\n"));
  ASSERT_FALSE(Set("public_key=" + kPeer1 + "\npreshared_key=" + kPsk + "0\n"));
  dev.device->Close();
  std::lock_guard lock(dev.log.mutex);
  ASSERT_FALSE(dev.log.lines.empty());
  for (const std::string& line : dev.log.lines) {
    // The 40-digit pieces catch a shortened or partly printed key, which a search for the whole 64
    // digits would miss.
    for (const std::string& secret : {kPrivate, kPrivateClamped, kPsk, kPrivate.substr(2, 40), kPsk.substr(0, 40)}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST_F(UapiFixture, OperationsFailOnceClosed) {
  dev.device->Close();
  // The second call shows that closing twice is harmless.
  dev.device->Close();
  EXPECT_FALSE(dev.device->IpcGet().has_value());
  EXPECT_FALSE(dev.device->IpcSet("listen_port=1\n").has_value());
  EXPECT_FALSE(dev.device->Up().has_value());
}

}  // namespace
}  // namespace wgtest
