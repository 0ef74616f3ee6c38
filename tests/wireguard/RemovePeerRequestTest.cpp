#include "wireguard/RemovePeerRequest.h"

#include <gtest/gtest.h>

#include "wireguard/PeerServiceFixture.h"

using namespace std::chrono_literals;
using testsupport::kClientKey;
using testsupport::kToken;
using testsupport::kUid;
using testsupport::Reply;

namespace {

class RemovePeerRequestTest : public testsupport::PeerServiceTest {
 protected:
  void SetUp() override {
    PeerServiceTest::SetUp();
    server.Script("POST", "/peer/remove-peer", Reply(200, R"({"success":true,"message":" Peer removed \n"})"));
    server.Script("POST", "/peer/remove-peer-db-call", Reply(200, "{}"));
  }
};

}  // namespace

TEST_F(RemovePeerRequestTest, WithAPodNameSendsTheThreeFieldBodyAndTheNotice) {
  testing::internal::CaptureStderr();
  const auto message = wireguard::RemovePeerRequest(kClientKey, server.Address(), "wg-node-7f9c", "", "");
  const std::string errorStream = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(message) << message.error().Message();
  EXPECT_EQ(*message, "Peer removed");

  const auto remove = server.WaitForRequest("/peer/remove-peer", 1s);
  ASSERT_TRUE(remove);
  EXPECT_EQ(remove->body, std::string("{\n        \"clientPublicKey\": \"") + kClientKey +
                              "\",\n        \"podName\": \"wg-node-7f9c\",\n\t\t\"uid\": \"" + kUid + "\"\n    }");
  EXPECT_EQ(remove->Header("Content-Type"), "application/json");
  EXPECT_EQ(remove->Header("token"), kToken);

  const auto notice = server.WaitForRequest("/peer/remove-peer-db-call", 5s);
  ASSERT_TRUE(notice) << "the remove notice never arrived";
  EXPECT_EQ(notice->body, testsupport::TwoFieldBody(kClientKey, kUid));
  EXPECT_EQ(notice->Header("token"), kToken);

  EXPECT_NE(errorStream.find("{\"success\":true,\"message\":\" Peer removed \\n\"}\n"), std::string::npos)
      << errorStream;
  const std::string text = log.Text();
  EXPECT_NE(text.find("=============DEBUG======= \n"), std::string::npos) << text;
  EXPECT_NE(text.find(": http://" + server.Address() + "/peer/remove-peer\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Status Code: 200\n"), std::string::npos) << text;
}

TEST_F(RemovePeerRequestTest, WithoutAPodNameSendsTheTwoFieldBody) {
  ASSERT_TRUE(wireguard::RemovePeerRequest(kClientKey, "http://" + server.Address(), "", "", ""));
  const auto remove = server.WaitForRequest("/peer/remove-peer", 1s);
  ASSERT_TRUE(remove);
  EXPECT_EQ(remove->body, testsupport::TwoFieldBody(kClientKey, kUid));
  EXPECT_TRUE(server.WaitForRequest("/peer/remove-peer-db-call", 5s));
}

TEST_F(RemovePeerRequestTest, GivenUidAndTokenWinAndTheNoticeCarriesTheSettingsToken) {
  // The watchdog's case: its settings are empty, it passes what it was told.
  SetCredentials("", "");
  ASSERT_TRUE(wireguard::RemovePeerRequest(kClientKey, server.Address(), "", "watchdog-uid", "watchdog-token"));
  const auto remove = server.WaitForRequest("/peer/remove-peer", 1s);
  ASSERT_TRUE(remove);
  EXPECT_EQ(remove->body, testsupport::TwoFieldBody(kClientKey, "watchdog-uid"));
  EXPECT_EQ(remove->Header("token"), "watchdog-token");
  const auto notice = server.WaitForRequest("/peer/remove-peer-db-call", 5s);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->body, testsupport::TwoFieldBody(kClientKey, "watchdog-uid"));
  EXPECT_EQ(notice->Header("token"), "");
}

TEST_F(RemovePeerRequestTest, UnsuccessfulReplyStillReturnsItsMessage) {
  testsupport::HttpTestServer service;
  service.Script("POST", "/peer/remove-peer", Reply(404, R"({"Success":false,"MESSAGE":"peer not found"})"));
  const auto message = wireguard::RemovePeerRequest(kClientKey, service.Address(), "", "", "");
  ASSERT_TRUE(message) << message.error().Message();
  EXPECT_EQ(*message, "peer not found");
  EXPECT_TRUE(service.WaitForRequest("/peer/remove-peer-db-call", 5s));
}

TEST_F(RemovePeerRequestTest, FailuresReturnTheirErrorAndSendNoNotice) {
  testsupport::HttpTestServer service;
  service.Script("POST", "/peer/remove-peer", Reply(200, R"({"success":"yes","message":"x"})"));
  testsupport::HttpTestServer cut;
  cut.Script("POST", "/peer/remove-peer", {.status = 200, .body = "{", .truncateBody = true});
  const std::string closed = "127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort());
  struct Case {
    std::string apiURL;
    std::string errorStart;
    std::string logLine;
  };
  const Case cases[] = {
      {service.Address(),
       "failed to parse response: json: cannot unmarshal string into Go struct field RemovePeerResponse.success of "
       "type bool",
       ""},
      {"bad host", "failed to connect to server: parse \"http://bad host/peer/remove-peer\": ",
       "Error creating request: parse "},
      {closed, "failed to connect to server: Post \"http://" + closed + "/peer/remove-peer\": ",
       "Error making request: Post "},
      {cut.Address(), "failed to connect to server: ", "Error reading response: "},
  };
  for (const Case& c : cases) {
    const auto result = wireguard::RemovePeerRequest(kClientKey, c.apiURL, "", "", "");
    ASSERT_FALSE(result) << c.apiURL;
    EXPECT_TRUE(result.error().Message().starts_with(c.errorStart)) << result.error().Message();
    EXPECT_NE(log.Text().find(c.logLine), std::string::npos) << log.Text();
  }
  EXPECT_FALSE(service.WaitForRequest("/peer/remove-peer-db-call", 300ms));
  EXPECT_FALSE(cut.WaitForRequest("/peer/remove-peer-db-call", 0ms));
}
