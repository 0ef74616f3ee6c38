#pragma once
// A key service on loopback holding a fixed ML-KEM-1024 key pair, the settings pointed at it, the
// log and standard output captured, and derivedKey primed with a marker a failure must leave alone.
#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <string>

#include "platform/base/Base64.h"
#include "platform/crypto/MlKem.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"
#include "wireguard/State.h"
#include "wireguard/utils/Settings.h"

namespace testsupport {

inline constexpr const char* kKeyServiceToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJrZXktdXNlciJ9.a2V5LXNpZw";

inline crypto::mlkem1024::KeyPair FixedServerKeyPair() {
  std::array<std::uint8_t, 32> d{}, z{};
  for (std::uint8_t i = 0; i < 32; ++i) {
    d[i] = i;
    z[i] = static_cast<std::uint8_t>(0xA0 + i);
  }
  return crypto::mlkem1024::KeyPairFromSeeds(d, z);
}

// {"serverPK":"<Base64 of the bytes>"}
inline std::string PublicKeyReply(std::span<const std::uint8_t> key) {
  return R"({"serverPK":")" + base::Base64Encode(key) + R"("})";
}

inline void PointKeyServiceAt(const std::string& endpoint, const std::string& port) {
  std::lock_guard lock(utils::SettingsMutex);
  utils::WGServerConfig.KeyServerEndpoint = endpoint;
  utils::WGServerConfig.KeyServerPort = port;
  utils::WGServerConfig.JWTToken = kKeyServiceToken;
}

inline std::array<std::uint8_t, 32> DerivedKeyNow() {
  std::lock_guard lock(utils::SettingsMutex);
  return wireguard::derivedKey;
}

class KeyServiceTest : public testing::Test {
 protected:
  static constexpr std::array<std::uint8_t, 32> kMarker = [] {
    std::array<std::uint8_t, 32> m{};
    m.fill(0x5A);
    return m;
  }();

  void SetUp() override {
    PointKeyServiceAt("127.0.0.1", std::to_string(server.Port()));
    std::lock_guard lock(utils::SettingsMutex);
    wireguard::derivedKey = kMarker;
  }

  crypto::mlkem1024::KeyPair keys = FixedServerKeyPair();
  HttpTestServer server;
};

}  // namespace testsupport
