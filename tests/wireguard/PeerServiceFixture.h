#pragma once
// A peer service on loopback, the log captured, and the settings' UID and token set as a connected
// client service holds them.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>

#include "support/HttpTestServer.h"
#include "support/LogCapture.h"
#include "wireguard/utils/Settings.h"

namespace testsupport {

inline constexpr const char* kClientKey = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
inline constexpr const char* kUid = "8c1f5e2a-4b7d-4e0f-9a3c-2d6b1e7f0a95";
inline constexpr const char* kToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c2VyLTQyIn0.c2lnbmF0dXJl";

class PeerServiceTest : public testing::Test {
 protected:
  void SetUp() override { SetCredentials(kUid, kToken); }
  void TearDown() override { SetCredentials("", ""); }

  static void SetCredentials(const std::string& uid, const std::string& token) {
    std::lock_guard lock(utils::SettingsMutex);
    utils::WGServerConfig.UID = uid;
    utils::WGServerConfig.JWTToken = token;
  }

  // True when no request to this target arrives within a short wait.
  bool NothingArrivesAt(const std::string& target) {
    return !server.WaitForRequest(target, std::chrono::milliseconds(300)).has_value();
  }

  LogCapture log;
  HttpTestServer server;
};

// The two-field body as the peer service expects it, written out by hand.
inline std::string TwoFieldBody(const std::string& key, const std::string& uid) {
  return "{\n        \"clientPublicKey\": \"" + key + "\",\n\t\t\"uid\": \"" + uid + "\"\n    }";
}

}  // namespace testsupport
