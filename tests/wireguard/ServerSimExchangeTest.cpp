// The client's key agreement and peer registration against tools/server-sim, whose ML-KEM (noble)
// and HKDF (node's crypto) share no code with ours.
#include <gtest/gtest.h>

#include <thread>

#include "support/ServerSimProcess.h"
#include "wireguard/AddPeerRequest.h"
#include "wireguard/KeyAgreement.h"
#include "wireguard/KeyServiceFixture.h"
#include "wireguard/PeerServiceFixture.h"
#include "wireguard/RemovePeerRequest.h"

using namespace std::chrono_literals;

namespace {

// The first record of a request to this path, waiting for it up to the timeout.
std::optional<nlohmann::json> RecordOf(const testsupport::ServerSimProcess& sim, const std::string& path,
                                       std::chrono::milliseconds timeout = 5s) {
  // The deadline is fixed before the first look, and the loop tests it only after looking, so a
  // timeout of 0ms still searches the records once, sleeps 20 ms and then gives nullopt.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    for (const auto& record : sim.Records()) {
      // A record without a path reads as an empty string here instead of throwing, so it simply
      // fails to match.
      if (record.value("path", "") == path) return record;
    }
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

}  // namespace

TEST(ServerSimExchange, HandshakeYieldsTheServiceKeyThenThePeerIsAddedAndRemoved) {
  testsupport::ServerSimProcess sim;
  // Stops the test before the client would be pointed at port 0.
  ASSERT_NE(sim.KeyPort(), 0);
  testsupport::PointKeyServiceAt("127.0.0.1", std::to_string(sim.KeyPort()));
  testsupport::LogCapture log;

  const auto handshake = wireguard::performHandshake();
  ASSERT_FALSE(handshake.uid.empty()) << log.Text();
  const auto derivation = RecordOf(sim, "/kem/ciphertext");
  ASSERT_TRUE(derivation);
  // The simulator derives the same key on its own side and records it in hex; equal strings mean
  // that both ends agree on the secret, which a client tested only against itself could not show.
  EXPECT_EQ(handshake.presharedKey, derivation->at("presharedKeyHex").get<std::string>());
  EXPECT_EQ(handshake.uid, derivation->at("uid").get<std::string>());
  EXPECT_EQ(derivation->at("headers").value("token", ""), testsupport::kKeyServiceToken);

  {
    // AddPeerRequest gets no uid argument, yet the notice checked below must carry the handshake's
    // uid. It is therefore stored in the shared settings first, under their mutex, and the lock is
    // released before the request runs.
    std::lock_guard lock(utils::SettingsMutex);
    utils::WGServerConfig.UID = handshake.uid;
  }
  const std::string peerService = "127.0.0.1:" + std::to_string(sim.PeerPort());
  const auto added = wireguard::AddPeerRequest(testsupport::kClientKey, peerService);
  ASSERT_TRUE(added) << added.error().Message();
  EXPECT_EQ(added->assignedIP, "10.8.0.2");
  EXPECT_EQ(added->podName, "server-sim-0");
  EXPECT_EQ(added->nodePort, "51820");
  EXPECT_EQ(added->externalIP, "127.0.0.1");
  // A 32-byte key in padded base64: ten groups of three bytes give 40 characters, and the last two
  // bytes give four more, one of them padding.
  EXPECT_EQ(added->serverPublicKey.size(), 44u);
  const auto addNotice = RecordOf(sim, "/peer/add-peer-db-call");
  ASSERT_TRUE(addNotice);
  EXPECT_EQ(addNotice->at("body").get<std::string>(), testsupport::TwoFieldBody(testsupport::kClientKey, handshake.uid));

  const auto removed = wireguard::RemovePeerRequest(testsupport::kClientKey, peerService, added->podName, "", "");
  ASSERT_TRUE(removed) << removed.error().Message();
  EXPECT_EQ(*removed, "peer removed");
  EXPECT_TRUE(RecordOf(sim, "/peer/remove-peer-db-call"));
}

TEST(ServerSimExchange, RefusedTokenEndsAtTheMissingKey) {
  // The simulator insists on a token other than the one the client sends, so the handshake is
  // refused.
  testsupport::ServerSimProcess sim({"--require-token", "some-other-token"});
  ASSERT_NE(sim.KeyPort(), 0);
  testsupport::PointKeyServiceAt("127.0.0.1", std::to_string(sim.KeyPort()));
  testsupport::LogCapture log;
  const auto handshake = wireguard::performHandshake();
  // The failed handshake comes back as a result with an empty key, so callers must check for that.
  EXPECT_EQ(handshake.presharedKey, "");
  const std::string text = log.Text();
  const auto notOk = text.find("Not able to get response from key server, please try after sometime");
  const auto unpack = text.find(
      "Failed to unpack server public key: invalid ML-KEM-1024 encapsulation key: 0 bytes, want 1568");
  ASSERT_NE(notOk, std::string::npos) << text;
  ASSERT_NE(unpack, std::string::npos) << text;
  // The refusal is logged first; the handshake then carries on with an empty server key, which is
  // why the second message counts 0 bytes.
  EXPECT_LT(notOk, unpack);
  // A single look is enough, as the handshake has already returned.
  EXPECT_FALSE(RecordOf(sim, "/kem/ciphertext", 0ms));
}
