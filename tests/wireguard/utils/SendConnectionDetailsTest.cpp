#include "wireguard/utils/SendConnectionDetails.h"

#include <gtest/gtest.h>

#include "wireguard/PeerServiceFixture.h"

using namespace std::chrono_literals;
using testsupport::kClientKey;
using testsupport::kToken;
using testsupport::Reply;

namespace {
using SendConnectionDetailsTest = testsupport::PeerServiceTest;
}

TEST_F(SendConnectionDetailsTest, PostsToTheDbCallOfItsKindWithTheSettingsToken) {
  for (const std::string kind : {"add", "remove"}) {
    const std::string target = "/peer/" + kind + "-peer-db-call";
    server.Script("POST", target, Reply(201, "noted " + kind));
    utils::SendConnectionDetails(kClientKey, "uid-1", "http://" + server.Address(), kind);
    const auto notice = server.WaitForRequest(target, 1s);
    ASSERT_TRUE(notice) << kind;
    EXPECT_EQ(notice->body, testsupport::TwoFieldBody(kClientKey, "uid-1"));
    EXPECT_EQ(notice->Header("Content-Type"), "application/json");
    EXPECT_EQ(notice->Header("token"), kToken);
    EXPECT_NE(log.Text().find("Status Code : 201\n"), std::string::npos);
    EXPECT_NE(log.Text().find("Response Body: noted " + kind + " \n"), std::string::npos) << log.Text();
  }
}

TEST_F(SendConnectionDetailsTest, FailuresAreOnlyLogged) {
  server.Script("POST", "/peer/add-peer-db-call", {.status = 200, .body = "{", .truncateBody = true});
  const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort());
  const std::pair<std::string, std::string> cases[] = {
      {"http://bad host", "Error creating request: parse \"http://bad host/peer/add-peer-db-call\": "},
      {closed, "Error making request: Post \"" + closed + "/peer/add-peer-db-call\": "},
      {"http://" + server.Address(), "Error reading response: "},
  };
  for (const auto& [serverUrl, logLine] : cases) {
    utils::SendConnectionDetails(kClientKey, "uid-1", serverUrl, "add");
    EXPECT_NE(log.Text().find(logLine), std::string::npos) << log.Text();
  }
}

TEST_F(SendConnectionDetailsTest, NoticeTaskRunsWithoutTheCaller) {
  server.Script("POST", "/peer/add-peer-db-call", {.status = 200, .body = "late", .delay = 500ms});
  const auto start = std::chrono::steady_clock::now();
  utils::StartConnectionDetailsNotice(kClientKey, "uid-2", "http://" + server.Address(), "add");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);
  const auto notice = server.WaitForRequest("/peer/add-peer-db-call", 5s);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->body, testsupport::TwoFieldBody(kClientKey, "uid-2"));
  EXPECT_TRUE(log.WaitFor("Response Body: late \n"));
}
