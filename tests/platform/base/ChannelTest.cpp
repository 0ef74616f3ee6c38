#include "platform/base/Channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(Channel, UnbufferedPutWaitsForTaker) {
  base::Channel<int> ch;
  std::atomic<bool> delivered{false};
  std::jthread putter([&] { delivered = ch.Put(7); });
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
  std::vector<std::jthread> takers;
  for (int t = 0; t < 3; ++t) {
    takers.emplace_back([&] {
      while (auto v = ch.Take()) {
        std::lock_guard lock(m);
        seen.insert(*v);
      }
    });
  }
  std::vector<std::jthread> putters;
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
  std::jthread putter([&](std::stop_token st) { result = ch.Put(1, st); });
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
  std::jthread taker([&](std::stop_token st) { got = ch.Take(st); });
  std::this_thread::sleep_for(20ms);
  taker.request_stop();
  taker.join();
  EXPECT_EQ(got, std::nullopt);
  EXPECT_FALSE(ch.Closed());
}

TEST(Channel, CloseWakesPutterAndTaker) {
  base::Channel<int> unbuffered;
  std::atomic<bool> put{true};
  std::jthread putter([&] { put = unbuffered.Put(3); });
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
  std::stop_source full;
  std::jthread third([&] { EXPECT_FALSE(ch.Put("c", full.get_token())); });
  std::this_thread::sleep_for(20ms);
  full.request_stop();  // capacity reached: the third put waits until abandoned
  third.join();
  ch.Close();
  EXPECT_EQ(ch.Take(), "a");
  EXPECT_EQ(ch.Take(), "b");
  EXPECT_EQ(ch.Take(), std::nullopt);
}
