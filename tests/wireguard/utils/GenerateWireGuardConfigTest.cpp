#include "wireguard/utils/GenerateWireGuardConfig.h"

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/StdoutCapture.h"
#include "wireguard/utils/ip_storage.h"

namespace {

crypto::Key32 PrivateKey() {
  crypto::Key32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i);
  return k;
}

const std::string kPrivateHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kZeroKeyBase64 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
const std::string kZeroHex(64, '0');
const std::string kPsk = "ab" + std::string(62, 'c');

void Select(std::vector<std::string> active, std::string option) {
  utils::SetActiveIPs(std::move(active));
  utils::SetSplitTunnelingOption(std::move(option));
}

std::string Generate() {
  auto config = utils::GenerateWireGuardConfig(PrivateKey(), kZeroKeyBase64, kPsk, "203.0.113.10:51820");
  EXPECT_TRUE(config.has_value());
  return config ? std::string(*config) : "";
}

const std::string kFullTunnel = "private_key=" + kPrivateHex + "\nlisten_port=51821\npublic_key=" + kZeroHex +
                                "\nallowed_ip=0.0.0.0/0\nallowed_ip=::/0\nendpoint=203.0.113.10:51820\npreshared_key=" +
                                kPsk + "\npersistent_keepalive_interval=120";

}  // namespace

TEST(WireGuardConfig, FullTunnelUnlessIncludeWithAddresses) {
  const struct {
    std::vector<std::string> active;
    const char* option;
  } cases[] = {{{}, ""}, {{"1.2.3.4"}, "exclude"}, {{}, "include"}, {{"1.2.3.4"}, "Include"}};
  for (const auto& c : cases) {
    Select(c.active, c.option);
    EXPECT_EQ(Generate(), kFullTunnel) << c.option;
  }
}

TEST(WireGuardConfig, IncludeAllowsOnlyTheUsableActiveAddresses) {
  const struct {
    std::vector<std::string> active;
    std::string allowed;
  } cases[] = {
      {{"1.2.3.4", "", "5.6.7.8"}, "allowed_ip=1.2.3.4/32\nallowed_ip=5.6.7.8/32\n"},
      {{"", ""}, "allowed_ip=0.0.0.0/0\n"},
      // Anything but an IPv4 address is skipped: it could not change the configuration's lines.
      {{"1.2.3.4\nallowed_ip=0.0.0.0/0", "host.example", "9.9.9.9"}, "allowed_ip=9.9.9.9/32\n"},
  };
  for (const auto& c : cases) {
    Select(c.active, "include");
    EXPECT_EQ(Generate(), "private_key=" + kPrivateHex + "\nlisten_port=51821\npublic_key=" + kZeroHex +
                              "\nendpoint=203.0.113.10:51820\npreshared_key=" + kPsk +
                              "\npersistent_keepalive_interval=25\n" + c.allowed);
  }
}

TEST(WireGuardConfig, EnterpriseEditionTunnelsThePrivateRanges) {
  EXPECT_EQ(utils::FullTunnelAllowedIPs(true),
            (std::vector<std::string>{"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10", "::/0"}));
  EXPECT_EQ(utils::FullTunnelAllowedIPs(false), (std::vector<std::string>{"0.0.0.0/0", "::/0"}));
}

TEST(WireGuardConfig, PrintedAndLoggedTextsMaskTheKeys) {
  testsupport::LogCapture log;
  {
    testsupport::StdoutCapture out;
    Select({}, "");
    Generate();
    EXPECT_NE(out.Text().find("private_key=(hidden)\nlisten_port=51821\npublic_key=" + kZeroHex), std::string::npos);
    EXPECT_EQ(out.Text().find(kPrivateHex), std::string::npos);
    EXPECT_EQ(out.Text().find(kPsk), std::string::npos);
  }
  Select({"1.2.3.4"}, "include");
  Generate();
  EXPECT_NE(log.Text().find("Allowed IPs: [1.2.3.4/32]"), std::string::npos);
  EXPECT_NE(log.Text().find("Config String: private_key=(hidden)\n"), std::string::npos);
  EXPECT_NE(log.Text().find("preshared_key=(hidden)\n"), std::string::npos);
  EXPECT_EQ(log.Text().find(kPrivateHex), std::string::npos);
  EXPECT_EQ(log.Text().find(kPsk), std::string::npos);
}

TEST(WireGuardConfig, ServerKeyThatIsNotBase64FailsThisConnectOnly) {
  testsupport::LogCapture log;
  auto config = utils::GenerateWireGuardConfig(PrivateKey(), "not*base64", kPsk, "203.0.113.10:51820");
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().Message(), "failed to decode server public key: illegal base64 data at input byte 3");
  EXPECT_NE(log.Text().find("Failed to decode server public key: illegal base64 data at input byte 3"), std::string::npos);
  // An empty key decodes to nothing: the device rejects the empty public_key later.
  auto empty = utils::GenerateWireGuardConfig(PrivateKey(), "", kPsk, "x:1");
  ASSERT_TRUE(empty.has_value());
  EXPECT_NE(empty->find("\npublic_key=\n"), std::string::npos);
}
