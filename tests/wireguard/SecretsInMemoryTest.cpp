// Texts that hold the WireGuard private and preshared keys (the configuration text, the device's
// UAPI requests and replies, also on its socket) leave no copy of a key in memory handed back to
// the heap.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/Hex.h"
#include "platform/crypto/Wipe.h"
#include "platform/wg/DeviceHarness.h"
#include "platform/crypto/SecretBytes.h"
#include "support/FreedHeapWatch.h"
#include "support/TempDir.h"
#include "wireguard/utils/GenerateWireGuardConfig.h"
#include "wireguard/utils/ip_storage.h"

namespace {

using testsupport::FreedHeapWatch;

const std::string kZeroKeyBase64 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

// A key or the first 24 digits of it: a copy cut short by a growing buffer counts too.
void ExpectNotFreed(const FreedHeapWatch& watch, const std::string& hex, const char* what) {
  EXPECT_FALSE(watch.Freed(hex)) << what;
  EXPECT_FALSE(watch.Freed(hex.substr(0, 24))) << what << " (a part)";
}

TEST(SecretsInMemory, ConfigurationTextLeavesNoKeyInFreedMemory) {
  const crypto::X25519KeyPair keys = crypto::GenerateX25519KeyPair();
  const std::string privateHex = base::HexEncode(keys.privateKey);
  const std::string psk = base::HexEncode(crypto::GenerateX25519KeyPair().privateKey);
  std::vector<std::string> many;
  for (int i = 1; i <= 60; ++i) many.push_back("10.0.0." + std::to_string(i));
  for (const char* option : {"", "include"}) {
    SCOPED_TRACE(option);
    utils::SetActiveIPs(many);
    utils::SetSplitTunnelingOption(option);
    bool holdsKeys = false;
    FreedHeapWatch watch;
    {
      const auto config = utils::GenerateWireGuardConfig(keys.privateKey, kZeroKeyBase64, psk, "203.0.113.10:51820");
      holdsKeys = config && config->find(privateHex) != std::string::npos && config->find(psk) != std::string::npos;
    }
    watch.Stop();
    ASSERT_TRUE(holdsKeys);
    EXPECT_GT(watch.Blocks(), 0u);
    ExpectNotFreed(watch, privateHex, "private key");
    ExpectNotFreed(watch, psk, "preshared key");
  }
}

TEST(SecretsInMemory, DeviceUapiTextsLeaveNoKeyInFreedMemory) {
  wgtest::TestDevice dev(std::make_shared<wgtest::FakeNetwork>(), "192.0.2.1", wg::Timing{});
  const std::string privateHex = dev.PrivateHex();
  const std::string psk = base::HexEncode(crypto::GenerateX25519KeyPair().privateKey);
  const std::string peer = base::HexEncode(crypto::GenerateX25519KeyPair().publicKey);
  const std::string set = "private_key=" + privateHex + "\nlisten_port=51821\npublic_key=" + peer +
                          "\npreshared_key=" + psk + "\nallowed_ip=0.0.0.0/0\nallowed_ip=::/0\n";
  bool applied = false, listed = false;
  FreedHeapWatch watch;
  {
    applied = dev.device->IpcSet(set).has_value();
    auto text = dev.device->IpcGet();
    listed = text && text->find(privateHex) != std::string::npos && text->find(psk) != std::string::npos;
    if (text) crypto::Wipe(*text);  // what every reader of it does
  }
  watch.Stop();
  ASSERT_TRUE(applied);
  ASSERT_TRUE(listed);
  ExpectNotFreed(watch, privateHex, "private key");
  ExpectNotFreed(watch, psk, "preshared key");
}

// Sends a request on a UAPI socket and reads until the reply holds `replies` errno lines; both
// texts may hold keys, so they are secret texts here as well.
crypto::SecretString Exchange(const std::string& path, const crypto::SecretString& request, int replies) {
  crypto::SecretString reply;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return reply;
  }
  reply.reserve(4096);
  char chunk[512];
  int ends = 0;
  for (ssize_t n; ends < replies && (n = read(fd, chunk, sizeof chunk)) > 0;) {
    reply.append(chunk, static_cast<std::size_t>(n));
    ends = 0;
    for (auto at = reply.find("errno="); at != crypto::SecretString::npos; at = reply.find("errno=", at + 1)) {
      if (reply.find("\n\n", at) != crypto::SecretString::npos) ++ends;
    }
  }
  crypto::Wipe(chunk);
  close(fd);
  return reply;
}

TEST(SecretsInMemory, UapiSocketLeavesNoKeyInFreedMemory) {
  testsupport::TempDir dir;
  wg::DeviceOptions options;
  options.uapiDirectory = (dir.Path() / "wireguard").string();
  auto created = wg::Device::Create(
      std::make_unique<wgtest::FakeTun>(std::make_shared<wgtest::FakeTun::State>(), "utun7"),
      std::make_unique<wgtest::FakeBind>(std::make_shared<wgtest::FakeNetwork>(), "192.0.2.1"), wg::Logger(), options);
  ASSERT_TRUE(created.has_value());
  const std::string path = options.uapiDirectory + "/utun7.sock";
  const std::string privateHex = base::HexEncode(crypto::GenerateX25519KeyPair().privateKey);
  const std::string psk = base::HexEncode(crypto::GenerateX25519KeyPair().privateKey);
  const std::string peer = base::HexEncode(crypto::GenerateX25519KeyPair().publicKey);
  crypto::SecretString request;
  request.reserve(1024);
  request.append("set=1\nprivate_key=").append(privateHex).append("\nlisten_port=51821\npublic_key=").append(peer);
  request.append("\npreshared_key=").append(psk).append("\nallowed_ip=0.0.0.0/0\nallowed_ip=::/0\n\nget=1\n\n");
  bool listed = false;
  FreedHeapWatch watch(FreedHeapWatch::Scope::kEveryThread);
  {
    const crypto::SecretString reply = Exchange(path, request, 2);
    listed = reply.starts_with("errno=0\n\n") && reply.find(privateHex) != crypto::SecretString::npos &&
             reply.find(psk) != crypto::SecretString::npos;
    // The socket serves one client at a time: the next one answered means the first is done with.
    Exchange(path, "delete=1\n\n", 1);
  }
  watch.Stop();
  ASSERT_TRUE(listed);
  EXPECT_GT(watch.Blocks(), 0u);
  ExpectNotFreed(watch, privateHex, "private key");
  ExpectNotFreed(watch, psk, "preshared key");
}

}  // namespace
