#include "platform/base/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Runs until its token stops, then takes a while to end: a join that did not wait shows.
void RunUntilStopped(base::StopToken stop, std::atomic<bool>* ended) {
  while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  *ended = true;
}

}  // namespace

TEST(Thread, DefaultHasNoThreadAndNoStopState) {
  base::Thread none;
  EXPECT_FALSE(none.joinable());
  EXPECT_EQ(none.get_id(), std::thread::id());
  EXPECT_FALSE(none.request_stop());
  EXPECT_FALSE(none.get_stop_token().stop_possible());
}

TEST(Thread, CallableGetsTheThreadsTokenWhenItTakesOne) {
  std::atomic<bool> ended{false};
  base::Thread withToken(RunUntilStopped, &ended);
  EXPECT_TRUE(withToken.joinable());
  EXPECT_FALSE(withToken.get_stop_token().stop_requested());
  EXPECT_TRUE(withToken.request_stop());
  EXPECT_FALSE(withToken.request_stop());
  withToken.join();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(withToken.joinable());
  EXPECT_TRUE(withToken.get_stop_token().stop_requested());

  std::string seen;
  std::thread::id ranOn;
  base::Thread withoutToken(
      [&](const std::string& word, int times) {
        ranOn = std::this_thread::get_id();
        for (int i = 0; i < times; ++i) seen += word;
      },
      std::string("ab"), 2);
  const std::thread::id id = withoutToken.get_id();
  withoutToken.join();
  EXPECT_EQ(seen, "abab");
  EXPECT_EQ(ranOn, id);
}

TEST(Thread, DestructionStopsAndJoins) {
  std::atomic<bool> ended{false};
  { base::Thread task(RunUntilStopped, &ended); }
  EXPECT_TRUE(ended);

  std::vector<std::atomic<bool>> flags(3);
  {
    std::vector<base::Thread> tasks;
    for (auto& flag : flags) tasks.emplace_back(RunUntilStopped, &flag);
  }
  for (const auto& flag : flags) EXPECT_TRUE(flag);
}

TEST(Thread, MoveAssignmentStopsAndJoinsTheThreadItReplaces) {
  std::atomic<bool> firstEnded{false};
  std::atomic<bool> secondEnded{false};
  base::Thread task;
  task = base::Thread(RunUntilStopped, &firstEnded);
  const base::StopToken firstToken = task.get_stop_token();
  task = base::Thread(RunUntilStopped, &secondEnded);
  EXPECT_TRUE(firstToken.stop_requested());
  EXPECT_TRUE(firstEnded) << "the replaced thread was not joined";
  EXPECT_FALSE(task.get_stop_token().stop_requested()) << "the new thread got the old stop state";
  EXPECT_FALSE(secondEnded);
  EXPECT_TRUE(task.joinable());

  // Replacing an ended, joined thread is just as fine.
  task.request_stop();
  task.join();
  std::atomic<bool> ran{false};
  task = base::Thread([&] { ran = true; });
  task.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(secondEnded);
}

TEST(Thread, MoveConstructionTakesTheThreadAndItsStopState) {
  std::atomic<bool> ended{false};
  base::Thread from(RunUntilStopped, &ended);
  const std::thread::id id = from.get_id();
  base::Thread to(std::move(from));
  EXPECT_FALSE(from.joinable());  // NOLINT(bugprone-use-after-move): moved-from state is defined
  EXPECT_FALSE(from.request_stop());
  EXPECT_EQ(to.get_id(), id);
  EXPECT_TRUE(to.request_stop());
  to.join();
  EXPECT_TRUE(ended);
}
