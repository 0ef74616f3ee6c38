// The sender task against a recording server on the watchdog's address, with the watchdog's secret
// in this test's own configuration directory: order, merging, retries, the stop, the secret.
#include "wireguard/utils/WatchdogSender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "support/HttpTestServer.h"
#include "support/LogCapture.h"
#include "wireguard/utils/EnsureConfigDir.h"
#include "wireguard/utils/WatchdogSecret.h"

namespace {

using namespace std::chrono_literals;
using testsupport::HttpTestServer;
using testsupport::Reply;
using utils::WatchdogPayload;
using Clock = std::chrono::steady_clock;

// Updates say only "look at the record now": the connection's and the switch's are alike.
const WatchdogPayload kConnected{.Type = "update"};
const WatchdogPayload kSwitched{.Type = "update"};
const WatchdogPayload kStop{.Type = "stop"};

std::string Body(const WatchdogPayload& payload) { return utils::EncodeWatchdogPayload(payload).value(); }
std::string SwitchedBody() { return Body(kSwitched); }

std::string FreshSecret() {
  auto secret = utils::WriteFreshWatchdogSecret();
  EXPECT_TRUE(secret) << secret.error().Message();
  return secret.value_or("");
}

// The posts' bodies once there are `count` of them or the timeout has passed, in arrival order.
std::vector<std::string> Bodies(const HttpTestServer& server, std::size_t count, std::chrono::milliseconds timeout = 5s) {
  const auto until = Clock::now() + timeout;
  for (;;) {
    std::vector<std::string> bodies;
    for (const auto& r : server.Requests()) bodies.push_back(r.body);
    if (bodies.size() >= count || Clock::now() >= until) return bodies;
    std::this_thread::sleep_for(20ms);
  }
}

// Waits until the server has this many requests; false when they did not come in time.
bool WaitForRequests(const HttpTestServer& server, std::size_t count, std::chrono::milliseconds timeout = 5s) {
  return Bodies(server, count, timeout).size() >= count;
}

class WatchdogSender : public testing::Test {
 protected:
  void SetUp() override { secret_ = FreshSecret(); }

  std::string secret_;
  testsupport::LogCapture log_;
};

TEST_F(WatchdogSender, HoldsPostsUntilReleasedAndSendsPendingUpdatesAsOne) {
  HttpTestServer watchdog(8765);
  watchdog.Script("POST", "/input", Reply(200, "Watchdog updated successfully"));
  utils::WatchdogSender sender;
  sender.Hold();
  sender.Update(kConnected);
  sender.Update(kSwitched);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(watchdog.Requests().empty()) << "nothing is posted while held";

  sender.Release();
  ASSERT_TRUE(WaitForRequests(watchdog, 1));
  std::this_thread::sleep_for(300ms);
  const auto requests = watchdog.Requests();
  ASSERT_EQ(requests.size(), 1u) << "one post for both updates";
  EXPECT_EQ(requests[0].body, SwitchedBody());
  EXPECT_EQ(requests[0].Header("X-Watchdog-Secret"), secret_);
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
}

TEST_F(WatchdogSender, PostsInOrderALaterUpdateAfterTheOneInFlight) {
  HttpTestServer watchdog(8765);
  watchdog.Script("POST", "/input", {.status = 200, .delay = 400ms});
  utils::WatchdogSender sender;
  sender.Update(kConnected);
  ASSERT_TRUE(WaitForRequests(watchdog, 1));
  sender.Update(kSwitched);  // while the first post waits for its reply
  EXPECT_EQ(Bodies(watchdog, 2), (std::vector<std::string>{Body(kConnected), SwitchedBody()}));
}

TEST_F(WatchdogSender, AStopDropsWhatIsPendingAndGoesLast) {
  HttpTestServer watchdog(8765);
  watchdog.Script("POST", "/input", {.status = 200, .delay = 400ms});
  utils::WatchdogSender sender;
  sender.Update(kConnected);
  ASSERT_TRUE(WaitForRequests(watchdog, 1));
  sender.Update(kSwitched);
  const auto stopped = sender.Stop(kStop, 10s);
  EXPECT_TRUE(stopped) << stopped.error().Message();
  sender.Update(kSwitched);  // after the stop: nothing more of this connection
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(Bodies(watchdog, 0), (std::vector<std::string>{Body(kConnected), Body(kStop)}));
}

TEST_F(WatchdogSender, AnUpdateWhileAStopIsPendingIsDroppedAndARestartDropsTheStop) {
  HttpTestServer watchdog(8765);
  watchdog.Script("POST", "/input", Reply(200, ""));
  utils::WatchdogSender sender;
  sender.Hold();
  EXPECT_FALSE(sender.Stop(kStop, 0ms)) << "held: not taken yet";
  sender.Update(kSwitched);
  // A new connection restarts the watchdog: the stop meant for the old one must not reach the new one.
  sender.Hold();
  sender.Release();
  sender.Release();
  sender.Update(kConnected);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Bodies(watchdog, 1), (std::vector<std::string>{Body(kConnected)}));
}

TEST_F(WatchdogSender, TriesAgainUntilAWatchdogStartingLaterListens) {
  // Not started yet: no secret, nothing on the port.
  std::filesystem::remove(utils::EnsureConfigDir().value() / "watchdog.secret");
  utils::WatchdogSender sender;
  sender.Update(kConnected);
  std::this_thread::sleep_for(1500ms);
  const std::string secret = FreshSecret();
  HttpTestServer watchdog(8765);
  watchdog.Script("POST", "/input", Reply(200, ""));
  ASSERT_EQ(Bodies(watchdog, 1), (std::vector<std::string>{Body(kConnected)}));
  EXPECT_EQ(watchdog.Requests()[0].Header("X-Watchdog-Secret"), secret);
}

TEST_F(WatchdogSender, TriesAnUnansweredPostAgain) {
  HttpTestServer watchdog(8765);
  watchdog.Script("POST", "/input", {.status = 200, .delay = 30s});
  utils::WatchdogSender sender;
  sender.Update(kConnected);
  ASSERT_TRUE(WaitForRequests(watchdog, 1));
  watchdog.Script("POST", "/input", Reply(200, ""));
  EXPECT_EQ(Bodies(watchdog, 2, utils::kWatchdogLimits.total + 5s),
            (std::vector<std::string>{Body(kConnected), Body(kConnected)}));
}

TEST_F(WatchdogSender, AForbiddenPostReadsTheSecretAgain) {
  HttpTestServer watchdog(8765);
  watchdog.Script("POST", "/input", Reply(403, "Forbidden\n"));
  utils::WatchdogSender sender(utils::kWatchdogURL, {.retryFor = 15s, .pause = 2s});
  sender.Update(kConnected);
  ASSERT_TRUE(WaitForRequests(watchdog, 1));
  // The watchdog restarted in between: a new secret, and this one accepts it.
  const std::string restarted = FreshSecret();
  watchdog.Script("POST", "/input", Reply(200, ""));
  ASSERT_TRUE(WaitForRequests(watchdog, 2));
  std::this_thread::sleep_for(300ms);
  const auto requests = watchdog.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("X-Watchdog-Secret"), secret_);
  EXPECT_EQ(requests[1].Header("X-Watchdog-Secret"), restarted);
  EXPECT_EQ(requests[1].body, Body(kConnected));
}

TEST_F(WatchdogSender, OtherRefusalsAreFinal) {
  HttpTestServer watchdog(8765);
  watchdog.Script("POST", "/input", Reply(500, ""));
  utils::WatchdogSender sender;
  const auto stopped = sender.Stop(kStop, 10s);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Message(), "received non-OK response from watchdog: 500 Internal Server Error");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(watchdog.Requests().size(), 1u);
  EXPECT_TRUE(log_.WaitFor(
      "Failed to send details to watchdog: received non-OK response from watchdog: 500 Internal Server Error\n"));
}

TEST_F(WatchdogSender, GivesUpAfterTheRetryPeriod) {
  utils::WatchdogSender sender(utils::kWatchdogURL, {.retryFor = 1s, .pause = 100ms});
  const auto began = Clock::now();
  const auto stopped = sender.Stop(kStop, 10s);
  const auto took = Clock::now() - began;
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().Message().starts_with("failed to send API request to watchdog: "))
      << stopped.error().Message();
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(log_.WaitFor("Failed to send details to watchdog: failed to send API request to watchdog: "));
}

TEST_F(WatchdogSender, CloseGivesAPendingPostItsGraceThenEndsTheTask) {
  auto sender = std::make_unique<utils::WatchdogSender>();
  sender->Update(kConnected);
  std::unique_ptr<HttpTestServer> watchdog;
  std::thread late([&] {
    std::this_thread::sleep_for(500ms);
    auto server = std::make_unique<HttpTestServer>(8765);
    server->Script("POST", "/input", Reply(200, ""));
    watchdog = std::move(server);
  });
  const auto began = Clock::now();
  sender->Close(10s);
  const auto took = Clock::now() - began;
  late.join();
  EXPECT_LT(took, 5s) << "ends once the post is delivered";
  EXPECT_EQ(Bodies(*watchdog, 1), (std::vector<std::string>{Body(kConnected)}));

  // Closed: what comes later is dropped, and a stop fails at once.
  sender->Update(kSwitched);
  EXPECT_FALSE(sender->Stop(kStop, 5s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(watchdog->Requests().size(), 1u);
}

TEST_F(WatchdogSender, ClosingWithoutGraceEndsPromptly) {
  auto sender = std::make_unique<utils::WatchdogSender>();
  sender->Update(kConnected);  // nobody listens: it would be tried for 15 s
  std::this_thread::sleep_for(300ms);
  const auto began = Clock::now();
  sender.reset();
  EXPECT_LT(Clock::now() - began, 2s);
}

}  // namespace
