#include "platform/base/Channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "platform/base/Stop.h"
#include "platform/base/Thread.h"

using namespace std::chrono_literals;

TEST(Channel, UnbufferedPutWaitsForTaker) {
  base::Channel<int> ch;
  std::atomic<bool> delivered{false};
  base::Thread putter([&] { delivered = ch.Put(7); });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(delivered);  // nobody has taken it yet
  EXPECT_EQ(ch.Take(), 7);
  putter.join();
  EXPECT_TRUE(delivered);
}

TEST(Channel, EachItemReachesExactlyOneTaker) {
  base::Channel<int> ch;
  constexpr int kItems = 2000;
  std::mutex m;
  std::multiset<int> seen;
  std::vector<base::Thread> takers;
  for (int t = 0; t < 3; ++t) {
    takers.emplace_back([&] {
      while (auto v = ch.Take()) {
        std::lock_guard lock(m);
        seen.insert(*v);
      }
    });
  }
  std::vector<base::Thread> putters;
  for (int p = 0; p < 2; ++p) {
    putters.emplace_back([&, p] {
      for (int i = p; i < kItems; i += 2) ASSERT_TRUE(ch.Put(i));
    });
  }
  for (auto& p : putters) p.join();
  ch.Close();
  for (auto& t : takers) t.join();
  ASSERT_EQ(seen.size(), static_cast<size_t>(kItems));
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(seen.count(i), 1u) << i;
}

TEST(Channel, StopTokenAbandonsBlockedPutWithoutDelivering) {
  base::Channel<int> ch;
  std::atomic<bool> result{true};
  base::Thread putter([&](base::StopToken st) { result = ch.Put(1, st); });
  std::this_thread::sleep_for(20ms);
  putter.request_stop();
  putter.join();
  EXPECT_FALSE(result);
  EXPECT_FALSE(ch.Closed());
  EXPECT_EQ(ch.TryTake(), std::nullopt);  // the abandoned item is gone
}

TEST(Channel, StopTokenAbandonsBlockedTake) {
  base::Channel<int> ch;
  std::optional<int> got = 5;
  base::Thread taker([&](base::StopToken st) { got = ch.Take(st); });
  std::this_thread::sleep_for(20ms);
  taker.request_stop();
  taker.join();
  EXPECT_EQ(got, std::nullopt);
  EXPECT_FALSE(ch.Closed());
}

TEST(Channel, CloseWakesPutterAndTaker) {
  base::Channel<int> unbuffered;
  std::atomic<bool> put{true};
  base::Thread putter([&] { put = unbuffered.Put(3); });
  std::this_thread::sleep_for(20ms);
  unbuffered.Close();
  putter.join();
  EXPECT_FALSE(put);
  EXPECT_EQ(unbuffered.Take(), std::nullopt);
  EXPECT_FALSE(unbuffered.Put(4));
}

TEST(Channel, BufferedKeepsItemsAfterClose) {
  base::Channel<std::string> ch(2);
  EXPECT_TRUE(ch.Put("a"));
  EXPECT_TRUE(ch.Put("b"));
  base::StopSource full;
  base::Thread third([&] { EXPECT_FALSE(ch.Put("c", full.get_token())); });
  std::this_thread::sleep_for(20ms);
  full.request_stop();  // capacity reached: the third put waits until abandoned
  third.join();
  ch.Close();
  EXPECT_EQ(ch.Take(), "a");
  EXPECT_EQ(ch.Take(), "b");
  EXPECT_EQ(ch.Take(), std::nullopt);
}
