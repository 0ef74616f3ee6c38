#include <gtest/gtest.h>

#include "platform/wg/Timers.h"

namespace wg {
namespace {

struct TimersFixture : testing::Test {
  Timing timing;
  PeerTimers timers{timing, [] { return Duration::zero(); }};
  TimePoint t0{};
};

TEST_F(TimersFixture, UnansweredInitiationIsRetriedUntilGivingUp) {
  timers.HandshakeInitiated(t0);
  EXPECT_FALSE(timers.Tick(t0 + 4s).Any());
  TimePoint t = t0 + 5s;
  for (int attempt = 1; attempt <= timing.MaxHandshakeAttempts(); ++attempt) {
    const TimerActions a = timers.Tick(t);
    ASSERT_TRUE(a.retryHandshake) << attempt;
    EXPECT_EQ(a.retryAttempt, attempt);
    timers.HandshakeInitiated(t);
    t += 5s;
  }
  // One more retry past the maximum count, then the peer gives up.
  ASSERT_TRUE(timers.Tick(t).retryHandshake);
  timers.HandshakeInitiated(t);
  const TimerActions last = timers.Tick(t + 5s);
  EXPECT_TRUE(last.giveUpHandshake);
  EXPECT_FALSE(last.retryHandshake);
  // Giving up schedules the key wipe three session lifetimes later.
  EXPECT_FALSE(timers.Tick(t + 5s + 539s).zeroKeys);
  EXPECT_TRUE(timers.Tick(t + 5s + 540s).zeroKeys);
}

TEST_F(TimersFixture, CompletedHandshakeStopsRetries) {
  timers.HandshakeInitiated(t0);
  timers.HandshakeComplete();
  EXPECT_FALSE(timers.Tick(t0 + 60s).retryHandshake);
}

TEST_F(TimersFixture, ReceivedDataIsAnsweredByAKeepaliveUnlessSomethingWentOut) {
  timers.DataReceived(t0);
  EXPECT_FALSE(timers.Tick(t0 + 9s).sendKeepalive);
  EXPECT_TRUE(timers.Tick(t0 + 10s).sendKeepalive);

  timers.DataReceived(t0 + 20s);
  timers.AnyAuthenticatedPacketSent();
  EXPECT_FALSE(timers.Tick(t0 + 40s).sendKeepalive);
}

TEST_F(TimersFixture, SentDataWithoutAnAnswerStartsANewHandshake) {
  timers.DataSent(t0);
  timers.DataSent(t0 + 3s);  // does not push the deadline
  EXPECT_FALSE(timers.Tick(t0 + 14s).newHandshake);
  EXPECT_TRUE(timers.Tick(t0 + 15s).newHandshake);

  timers.DataSent(t0 + 20s);
  timers.AnyAuthenticatedPacketReceived();
  EXPECT_FALSE(timers.Tick(t0 + 60s).newHandshake);
}

TEST_F(TimersFixture, PersistentKeepaliveFollowsTheLastTraversal) {
  timers.AnyAuthenticatedPacketTraversal(t0);
  EXPECT_FALSE(timers.Tick(t0 + 60s).persistentKeepalive) << "off by default";
  timers.SetPersistentKeepalive(25s);
  timers.AnyAuthenticatedPacketTraversal(t0);
  timers.AnyAuthenticatedPacketTraversal(t0 + 10s);
  EXPECT_FALSE(timers.Tick(t0 + 34s).persistentKeepalive);
  EXPECT_TRUE(timers.Tick(t0 + 35s).persistentKeepalive);
  EXPECT_FALSE(timers.Tick(t0 + 70s).persistentKeepalive) << "fires once per traversal";
}

TEST_F(TimersFixture, KeysAreZeroedThreeRejectTimesAfterTheLastSession) {
  timers.SessionDerived(t0);
  timers.SessionDerived(t0 + 100s);
  EXPECT_FALSE(timers.Tick(t0 + 639s).zeroKeys);
  EXPECT_TRUE(timers.Tick(t0 + 640s).zeroKeys);
}

TEST_F(TimersFixture, JitterDelaysHandshakeTimeouts) {
  PeerTimers jittered(timing, [] { return Duration(300ms); });
  jittered.HandshakeInitiated(t0);
  EXPECT_FALSE(jittered.Tick(t0 + 5s + 299ms).retryHandshake);
  EXPECT_TRUE(jittered.Tick(t0 + 5s + 300ms).retryHandshake);
}

TEST_F(TimersFixture, StopCancelsEverythingAndNextDeadlineTracksTheEarliest) {
  EXPECT_FALSE(timers.NextDeadline().has_value());
  timers.SessionDerived(t0);
  timers.DataReceived(t0);
  EXPECT_EQ(timers.NextDeadline(), t0 + 10s);
  timers.Stop();
  EXPECT_FALSE(timers.NextDeadline().has_value());
  EXPECT_FALSE(timers.Tick(t0 + 1000s).Any());
}

}  // namespace
}  // namespace wg
