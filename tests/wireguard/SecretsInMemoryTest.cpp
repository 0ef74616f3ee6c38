// Texts that hold the WireGuard private and preshared keys (the configuration text, the device's
// UAPI requests and replies) leave no copy of a key in memory handed back to the heap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/Hex.h"
#include "platform/crypto/Wipe.h"
#include "platform/wg/DeviceHarness.h"
#include "support/FreedHeapWatch.h"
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

}  // namespace
