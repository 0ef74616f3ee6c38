#pragma once
// The one task that delivers the client service's posts to the watchdog, so that the details of a
// connection reach it even when it is restarting: one post at a time, in the order given, a post
// that gets no reply or a 403 tried again until it has been refused for the retry period.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/base/Error.h"
#include "wireguard/utils/SendDetailsToWatchdog.h"

namespace utils {

struct WatchdogRetry {
  std::chrono::milliseconds retryFor{15000};  // how long one post is tried again
  std::chrono::milliseconds pause{250};       // between two tries
};

class WatchdogSender {
 public:
  explicit WatchdogSender(std::string url = kWatchdogURL, WatchdogRetry retry = {});
  // Close with no time for what is pending.
  ~WatchdogSender();
  WatchdogSender(const WatchdogSender&) = delete;
  WatchdogSender& operator=(const WatchdogSender&) = delete;

  // While the watchdog is being restarted for a new connection: nothing is posted until every Hold
  // has its Release, and what was pending is dropped, since the restarted watchdog starts empty.
  void Hold();
  void Release();

  // An "update" to send after what is already in flight; one pending update stands for any number.
  // Dropped after a "stop" until the next Hold.
  void Update(const WatchdogPayload& update);

  // A "stop": drops the pending update and goes after the post in flight. Waits up to `wait` for
  // its outcome; the task goes on trying after that.
  base::Result<void> Stop(const WatchdogPayload& stop, std::chrono::milliseconds wait);

  // Gives a pending post up to `grace` more, then ends the task; later posts are dropped.
  void Close(std::chrono::milliseconds grace);

 private:
  void Run();
  // Ends the pending post with this outcome (under the lock).
  void Finish(base::Result<void> outcome);

  const std::string url_;
  const WatchdogRetry retry_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<WatchdogPayload> pending_;
  std::uint64_t version_ = 0;  // counts every change of pending_
  int holds_ = 0;
  bool stopped_ = false;  // a "stop" was the last word for this connection
  std::uint64_t finishedVersion_ = 0;
  base::Result<void> finishedOutcome_;
  bool closing_ = false;
  std::chrono::steady_clock::time_point closeBy_{};
  std::once_flag joined_;
  std::thread task_;
};

// How long a disconnect waits for its "stop": as long as one unanswered post.
inline constexpr std::chrono::milliseconds kStopWait = kWatchdogLimits.total;

// The sender of this process. Never destroyed: detached tasks may hand it posts until the process
// ends; closing it ends its task.
WatchdogSender& WatchdogLink();

}  // namespace utils
