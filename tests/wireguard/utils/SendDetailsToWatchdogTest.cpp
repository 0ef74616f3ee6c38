// The watchdog posts, against a recording HTTP server on the watchdog's own address, with the
// watchdog's secret in this test's own configuration directory.
#include "wireguard/utils/SendDetailsToWatchdog.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/HttpTestServer.h"
#include "support/StdoutCapture.h"
#include "wireguard/utils/WatchdogSecret.h"

using namespace std::chrono_literals;
using testsupport::HttpTestServer;
using testsupport::Reply;

namespace {

const utils::WatchdogPayload kStop{.Type = "stop"};
constexpr const char* kStopBody = R"({"type":"stop"})";

// Whoever takes a post learns nothing of the connection: the type is all it carries.
TEST(WatchdogPayload, IsTheTypeAlone) {
  EXPECT_EQ(utils::EncodeWatchdogPayload(kStop).value_or(""), kStopBody);
  EXPECT_EQ(utils::EncodeWatchdogPayload({.Type = "up\"date"}).value_or(""), R"({"type":"up\"date"})");
}

// The secret the watchdog wrote at its start.
std::string WatchdogStarted() {
  auto secret = utils::WriteFreshWatchdogSecret();
  EXPECT_TRUE(secret) << secret.error().Message();
  return secret.value_or("");
}

TEST(SendDetailsToWatchdog, PostsTheJsonBodyWithTheSecretAndReportsSuccessOnTheConsole) {
  const std::string secret = WatchdogStarted();
  HttpTestServer watchdog(8765);
  watchdog.Script("POST", "/input", Reply(200, "ok"));
  testsupport::StdoutCapture console;
  ASSERT_TRUE(utils::SendDetailsToWatchdog(utils::kWatchdogURL, kStop));
  const auto requests = watchdog.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/input");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].Header("X-Watchdog-Secret"), secret);
  EXPECT_EQ(requests[0].body, kStopBody);
  EXPECT_EQ(console.Text(), "Successfully sent details to watchdog\n");
}

// While the watchdog is not listening (a restart), a local process on [::1]:8765 gets nothing.
TEST(SendDetailsToWatchdog, NeverReachesAListenerOnTheIpv6Loopback) {
  WatchdogStarted();
  HttpTestServer squatter(8765, "::1");
  squatter.Script("POST", "/input", Reply(200, "ok"));
  auto failed = utils::SendDetailsToWatchdog(utils::kWatchdogURL, kStop);
  EXPECT_FALSE(failed);
  EXPECT_TRUE(squatter.Requests().empty());
}

TEST(SendDetailsToWatchdog, AnyOtherStatusIsAnErrorWithTheStatusLine) {
  WatchdogStarted();
  HttpTestServer watchdog(8765);
  watchdog.Script("POST", "/input", Reply(500, "broken"));
  testsupport::StdoutCapture console;
  auto failed = utils::SendDetailsToWatchdog(utils::kWatchdogURL, kStop);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "received non-OK response from watchdog: 500 Internal Server Error");

  auto missing = utils::SendDetailsToWatchdog("http://localhost:8765/other", kStop);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "received non-OK response from watchdog: 404 Not Found");
  EXPECT_EQ(console.Text(), "");
}

TEST(SendDetailsToWatchdog, AWatchdogNotRunningFailsPromptly) {
  WatchdogStarted();
  const auto start = std::chrono::steady_clock::now();
  auto failed = utils::SendDetailsToWatchdog(utils::kWatchdogURL, kStop);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("failed to send API request to watchdog: ")) << failed.error().Message();
  EXPECT_NE(failed.error().Message().find("onnect"), std::string::npos) << failed.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(SendDetailsToWatchdog, AWatchdogThatNeverAnswersDoesNotHoldTheCallerPastTheLimit) {
  WatchdogStarted();
  HttpTestServer watchdog(8765);
  watchdog.Script("POST", "/input", {.status = 200, .delay = 30s});
  const auto start = std::chrono::steady_clock::now();
  auto failed = utils::SendDetailsToWatchdog(utils::kWatchdogURL, kStop);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("failed to send API request to watchdog: ")) << failed.error().Message();
  EXPECT_GE(took, utils::kWatchdogLimits.total);
  EXPECT_LT(took, utils::kWatchdogLimits.total + 2s);
}

TEST(SendDetailsToWatchdog, WithoutASecretNothingIsSent) {
  HttpTestServer watchdog(8765);
  watchdog.Script("POST", "/input", Reply(200, "ok"));
  auto failed = utils::SendDetailsToWatchdog(utils::kWatchdogURL, kStop);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("failed to send API request to watchdog: failed to read watchdog secret: "))
      << failed.error().Message();
  EXPECT_TRUE(watchdog.Requests().empty());
}

TEST(SendDetailsToWatchdog, APayloadThatIsNotTextIsNotSent) {
  WatchdogStarted();
  HttpTestServer watchdog(8765);
  const utils::WatchdogPayload broken{.Type = std::string("\xff\xfe", 2)};
  auto failed = utils::SendDetailsToWatchdog(utils::kWatchdogURL, broken);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("failed to marshal payload: ")) << failed.error().Message();
  EXPECT_TRUE(watchdog.Requests().empty());
}

}  // namespace
