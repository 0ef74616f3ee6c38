#include "platform/base/Stop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Callback = base::StopCallback<std::function<void()>>;

}  // namespace

TEST(Stop, OnlyTheFirstRequestStopsAndEveryTokenSeesIt) {
  base::StopSource source;
  const base::StopToken before = source.get_token();
  base::StopSource copy = source;
  EXPECT_FALSE(before.stop_requested());
  EXPECT_TRUE(before.stop_possible());
  EXPECT_TRUE(copy.request_stop());
  EXPECT_FALSE(source.request_stop());
  EXPECT_TRUE(before.stop_requested());
  EXPECT_TRUE(source.stop_requested());
  EXPECT_TRUE(source.get_token().stop_requested());
}

TEST(Stop, OfManyRacingRequestsExactlyOneStops) {
  for (int round = 0; round < 200; ++round) {
    base::StopSource source;
    std::atomic<int> stoppers{0};
    std::atomic<int> calls{0};
    Callback counted(source.get_token(), [&] { ++calls; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        if (source.request_stop()) ++stoppers;
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(stoppers, 1) << "round " << round;
    ASSERT_EQ(calls, 1) << "round " << round;
  }
}

TEST(Stop, TokensWithoutAStateNeverStop) {
  const base::StopToken unset;
  EXPECT_FALSE(unset.stop_requested());
  EXPECT_FALSE(unset.stop_possible());
  bool ran = false;
  { base::StopCallback callback(unset, [&] { ran = true; }); }
  EXPECT_FALSE(ran);

  base::StopSource none(base::kNoStopState);
  EXPECT_FALSE(none.stop_possible());
  EXPECT_FALSE(none.request_stop());
  EXPECT_FALSE(none.stop_requested());
  EXPECT_FALSE(none.get_token().stop_requested());
  EXPECT_FALSE(none.get_token().stop_possible());

  // Replaced by a fresh source, it stops like any other; the old tokens stay as they were.
  const base::StopToken old = none.get_token();
  none = base::StopSource();
  EXPECT_TRUE(none.request_stop());
  EXPECT_TRUE(none.get_token().stop_requested());
  EXPECT_FALSE(old.stop_requested());
}

TEST(Stop, CallbacksRunOnceOnTheRequestingThreadAndRemovedOnesNot) {
  base::StopSource source;
  std::vector<std::thread::id> ran(3);
  int runs = 0;
  Callback first(source.get_token(), [&] { ran[0] = std::this_thread::get_id(), ++runs; });
  auto removed = std::make_unique<Callback>(source.get_token(), [&] { ran[1] = std::this_thread::get_id(); });
  Callback third(source.get_token(), [&] { ran[2] = std::this_thread::get_id(), ++runs; });
  removed.reset();
  std::thread::id stopper;
  std::thread([&] {
    stopper = std::this_thread::get_id();
    source.request_stop();
  }).join();
  source.request_stop();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(ran[0], stopper);
  EXPECT_EQ(ran[1], std::thread::id()) << "a callback destroyed before the request never runs";
  EXPECT_EQ(ran[2], stopper);
}

TEST(Stop, CallbackOnAStoppedTokenRunsInlineInItsConstructor) {
  base::StopSource source;
  source.request_stop();
  std::thread::id ranOn;
  bool ranBeforeConstructed = false;
  bool constructed = false;
  base::StopCallback callback(source.get_token(), [&] {
    ranOn = std::this_thread::get_id();
    ranBeforeConstructed = !constructed;
  });
  constructed = true;
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(ranBeforeConstructed);
}

// Registration racing with the request: the callback runs exactly once, whichever thread wins.
TEST(Stop, CallbackRegisteredDuringTheRequestRunsExactlyOnce) {
  for (int round = 0; round < 500; ++round) {
    base::StopSource source;
    std::atomic<int> runs{0};
    std::thread stopper([&] { source.request_stop(); });
    {
      Callback callback(source.get_token(), [&] { ++runs; });
      stopper.join();
    }
    ASSERT_EQ(runs, 1) << "round " << round;
  }
}

TEST(Stop, DestroyingACallbackWaitsWhileItRunsOnAnotherThread) {
  base::StopSource source;
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  auto callback = std::make_unique<Callback>(source.get_token(), [&] {
    started = true;
    std::this_thread::sleep_for(200ms);
    finished = true;
  });
  std::thread stopper([&] { source.request_stop(); });
  while (!started) std::this_thread::yield();
  callback.reset();
  EXPECT_TRUE(finished) << "the destructor returned while its callback was still running";
  stopper.join();
}

TEST(Stop, CallbacksMayDestroyThemselvesAndOthersOnTheRequestingThread) {
  base::StopSource source;
  bool selfDone = false;
  bool laterRan = false;
  std::unique_ptr<Callback> self;
  std::unique_ptr<Callback> later;
  self = std::make_unique<Callback>(source.get_token(), [&self, &later, &selfDone] {
    bool& done = selfDone;
    later.reset();
    self.reset();  // would wait for itself forever
    done = true;
  });
  later = std::make_unique<Callback>(source.get_token(), [&] { laterRan = true; });
  EXPECT_TRUE(source.request_stop());
  EXPECT_TRUE(selfDone);
  EXPECT_FALSE(laterRan) << "removed by the first callback before its turn";
}

TEST(Stop, StateOutlivesItsSourceWhileTokensAndCallbacksHoldIt) {
  std::optional<base::StopSource> source(std::in_place);
  const base::StopToken token = source->get_token();
  bool ran = false;
  auto callback = std::make_unique<Callback>(token, [&] { ran = true; });
  base::StopSource keeper = *source;
  source.reset();
  EXPECT_FALSE(token.stop_requested());
  keeper.request_stop();
  EXPECT_TRUE(token.stop_requested());
  EXPECT_TRUE(ran);
}
