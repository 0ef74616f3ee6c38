#include "platform/base/StopCondition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
using Lock = std::unique_lock<std::mutex>;
using Pred = std::function<bool()>;

// The stop-token waits, each with a bound far beyond any test's run.
struct StopWait {
  std::string name;
  std::function<bool(base::StopCondition&, Lock&, base::StopToken, Pred)> wait;
};

const StopWait kStopWaits[] = {
    {"wait", [](auto& cv, Lock& lock, base::StopToken stop, Pred pred) { return cv.wait(lock, stop, pred); }},
    {"wait_until",
     [](auto& cv, Lock& lock, base::StopToken stop, Pred pred) {
       return cv.wait_until(lock, stop, Clock::now() + 1h, pred);
     }},
    {"wait_for",
     [](auto& cv, Lock& lock, base::StopToken stop, Pred pred) { return cv.wait_for(lock, stop, 1h, pred); }},
};

// Ends the waiter if it missed its wakeup, so that the failure is reported instead of hanging.
bool Ended(std::atomic<bool>& returned, std::mutex& m, bool& rescue, base::StopCondition& cv) {
  const auto deadline = Clock::now() + 10s;
  while (!returned && Clock::now() < deadline) std::this_thread::sleep_for(100us);
  if (returned) return true;
  {
    std::lock_guard lock(m);
    rescue = true;
  }
  cv.notify_all();
  return false;
}

}  // namespace

// A stop requested at any moment around the waiter's last look at its predicate must wake it.
TEST(StopCondition, StopAlwaysWakesTheWaiter) {
  for (const auto& form : kStopWaits) {
    for (int round = 0; round < 1500; ++round) {
      base::StopCondition cv;
      std::mutex m;
      bool rescue = false;
      std::atomic<bool> returned{false};
      bool result = true;
      base::StopSource source;
      std::thread waiter([&] {
        Lock lock(m);
        result = form.wait(cv, lock, source.get_token(), [&] { return rescue; });
        EXPECT_TRUE(lock.owns_lock());
        returned = true;
      });
      if (round % 3 == 1) std::this_thread::yield();
      if (round % 3 == 2) std::this_thread::sleep_for(std::chrono::microseconds(round % 50));
      source.request_stop();
      const bool ended = Ended(returned, m, rescue, cv);
      waiter.join();
      ASSERT_TRUE(ended) << form.name << ": wakeup lost in round " << round;
      ASSERT_FALSE(result) << form.name;
    }
  }
}

// The requester may hold the waiter's mutex: the wakeup must not need it.
TEST(StopCondition, StopRequestedUnderTheCallersLockWakesTheWaiter) {
  for (const auto& form : kStopWaits) {
    base::StopCondition cv;
    std::mutex m;
    bool waiting = false;
    bool rescue = false;
    std::atomic<bool> returned{false};
    base::StopSource source;
    std::thread waiter([&] {
      Lock lock(m);
      waiting = true;
      form.wait(cv, lock, source.get_token(), [&] { return rescue; });
      returned = true;
    });
    for (;;) {
      Lock lock(m);
      if (waiting) {
        source.request_stop();
        break;
      }
    }
    const bool ended = Ended(returned, m, rescue, cv);
    waiter.join();
    EXPECT_TRUE(ended) << form.name;
  }
}

TEST(StopCondition, NotifyWakesEveryFormOnceItsPredicateHolds) {
  const std::function<bool(base::StopCondition&, Lock&, Pred)> plainWaits[] = {
      [](auto& cv, Lock& lock, Pred pred) {
        cv.wait(lock, pred);
        return true;
      },
      [](auto& cv, Lock& lock, Pred pred) { return cv.wait_until(lock, Clock::now() + 1h, pred); },
      [](auto& cv, Lock& lock, Pred pred) { return cv.wait_for(lock, 1h, pred); },
  };
  std::vector<std::function<bool(base::StopCondition&, Lock&, Pred)>> waits(std::begin(plainWaits),
                                                                               std::end(plainWaits));
  base::StopSource never;
  for (const auto& form : kStopWaits) {
    waits.push_back([&form, token = never.get_token()](auto& cv, Lock& lock, Pred pred) {
      return form.wait(cv, lock, token, pred);
    });
  }
  for (std::size_t i = 0; i < waits.size(); ++i) {
    for (int round = 0; round < 300; ++round) {
      base::StopCondition cv;
      std::mutex m;
      bool ready = false;
      std::atomic<bool> returned{false};
      bool result = false;
      std::thread waiter([&] {
        Lock lock(m);
        result = waits[i](cv, lock, [&] { return ready; });
        returned = true;
      });
      if (round % 2 == 1) std::this_thread::yield();
      {
        std::lock_guard lock(m);
        ready = true;
      }
      cv.notify_one();
      bool rescue = false;  // ready already holds: a second notify ends a waiter that missed the first
      const bool ended = Ended(returned, m, rescue, cv);
      waiter.join();
      ASSERT_TRUE(ended) << "form " << i << ": notify lost in round " << round;
      ASSERT_TRUE(result) << "form " << i;
    }
  }
}

TEST(StopCondition, WaitsOnAStoppedTokenReturnThePredicateAtOnce) {
  base::StopSource source;
  source.request_stop();
  base::StopCondition cv;
  std::mutex m;
  for (const auto& form : kStopWaits) {
    for (const bool holds : {false, true}) {
      Lock lock(m);
      int looks = 0;
      EXPECT_EQ(form.wait(cv, lock, source.get_token(), [&] { return ++looks, holds; }), holds) << form.name;
      EXPECT_TRUE(lock.owns_lock());
      EXPECT_GE(looks, 1) << form.name;
    }
  }
}

TEST(StopCondition, DeadlinesEndTheWaitWithThePredicateFalse) {
  base::StopCondition cv;
  std::mutex m;
  base::StopSource source;
  const std::function<bool(Lock&)> timed[] = {
      [&](Lock& lock) { return cv.wait_for(lock, source.get_token(), 50ms, [] { return false; }); },
      [&](Lock& lock) { return cv.wait_until(lock, source.get_token(), Clock::now() + 50ms, [] { return false; }); },
      [&](Lock& lock) { return cv.wait_for(lock, 50ms, [] { return false; }); },
      [&](Lock& lock) { return cv.wait_until(lock, Clock::now() + 50ms, [] { return false; }); },
  };
  for (std::size_t i = 0; i < std::size(timed); ++i) {
    Lock lock(m);
    const auto start = Clock::now();
    EXPECT_FALSE(timed[i](lock)) << i;
    EXPECT_GE(Clock::now() - start, 50ms) << i;
    EXPECT_LT(Clock::now() - start, 5s) << i;
    EXPECT_TRUE(lock.owns_lock()) << i;
  }
  EXPECT_FALSE(source.stop_requested());
}
