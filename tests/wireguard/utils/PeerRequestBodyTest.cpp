#include "wireguard/utils/PeerRequestBody.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "wireguard/PeerServiceFixture.h"

TEST(PeerRequestBody, TwoFieldBodyIsTheTemplateByteForByte) {
  const std::string key = testsupport::kClientKey, uid = testsupport::kUid;
  const std::string body = utils::PeerRequestBody(key, uid);
  EXPECT_EQ(body, testsupport::TwoFieldBody(key, uid));
  EXPECT_EQ(body.size(), 50 + key.size() + uid.size());
  EXPECT_EQ(utils::PeerRequestBody("", "").size(), 50u);  // 54-byte template less two "%s"
}

TEST(PeerRequestBody, ThreeFieldBodyPutsThePodNameBetweenKeyAndUid) {
  const std::string body = utils::PeerRequestBody("K=", "wg-node-7f9c", "U");
  EXPECT_EQ(body,
            "{\n        \"clientPublicKey\": \"K=\",\n        \"podName\": \"wg-node-7f9c\",\n\t\t\"uid\": \"U\"\n    }");
  EXPECT_EQ(utils::PeerRequestBody("", "", "").size(), 73u);  // 79-byte template less three "%s"
}

TEST(PeerRequestBody, ValuesCannotChangeTheStructure) {
  const std::string hostileUid = R"(u", "clientPublicKey": "attacker=)";
  const std::string hostilePod = "pod\\\"\n\t\x01";
  for (const std::string& body :
       {utils::PeerRequestBody("K=", hostileUid), utils::PeerRequestBody("K=", hostilePod, hostileUid)}) {
    const auto parsed = nlohmann::json::parse(body);
    ASSERT_TRUE(parsed.is_object());
    EXPECT_EQ(parsed.at("clientPublicKey"), "K=");
    EXPECT_EQ(parsed.at("uid"), hostileUid);
    EXPECT_EQ(parsed.size(), body.find("podName") == std::string::npos ? 2u : 3u);
  }
  EXPECT_EQ(nlohmann::json::parse(utils::PeerRequestBody("K=", hostilePod, "U")).at("podName"), hostilePod);
}
