#pragma once
// A condition variable for any lock whose waits also end on a stop request: the Mac's standard
// library has no stop-token waits.
//
// A waiter takes the internal mutex before it lets go of the caller's lock and keeps it until it
// sleeps; a notify and the stop callback take that mutex too, so neither can fall between the
// waiter's last look and its sleep. The stop callback takes only the internal mutex: the waiter
// removes the callback while holding the caller's lock, and that removal waits for a running
// callback.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/base/Stop.h"

namespace base {

class StopCondition {
 public:
  StopCondition() = default;
  StopCondition(const StopCondition&) = delete;
  StopCondition& operator=(const StopCondition&) = delete;

  void notify_one() noexcept {
    std::lock_guard inner(mutex_);
    woken_.notify_one();
  }
  void notify_all() noexcept {
    std::lock_guard inner(mutex_);
    woken_.notify_all();
  }

  template <typename Lock>
  void wait(Lock& lock) {
    std::unique_lock inner(mutex_);
    lock.unlock();
    woken_.wait(inner);
    Relock(inner, lock);
  }

  template <typename Lock, typename Predicate>
  void wait(Lock& lock, Predicate pred) {
    while (!pred()) wait(lock);
  }

  template <typename Lock, typename Clock, typename Duration>
  std::cv_status wait_until(Lock& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
    std::unique_lock inner(mutex_);
    lock.unlock();
    const std::cv_status status = woken_.wait_until(inner, deadline);
    Relock(inner, lock);
    return status;
  }

  template <typename Lock, typename Clock, typename Duration, typename Predicate>
  bool wait_until(Lock& lock, const std::chrono::time_point<Clock, Duration>& deadline, Predicate pred) {
    return wait_until(lock, StopToken(), deadline, std::move(pred));
  }

  template <typename Lock, typename Rep, typename Period, typename Predicate>
  bool wait_for(Lock& lock, const std::chrono::duration<Rep, Period>& timeout, Predicate pred) {
    return wait_until(lock, std::chrono::steady_clock::now() + timeout, std::move(pred));
  }

  // Until pred holds or a stop is requested; pred's value at the end.
  template <typename Lock, typename Predicate>
  bool wait(Lock& lock, StopToken stop, Predicate pred) {
    if (stop.stop_requested()) return pred();
    StopCallback wake(stop, [this] { notify_all(); });
    while (!pred()) {
      std::unique_lock inner(mutex_);
      if (stop.stop_requested()) {
        inner.unlock();
        return pred();
      }
      lock.unlock();
      woken_.wait(inner);
      Relock(inner, lock);
    }
    return true;
  }

  // Until pred holds, a stop is requested or the deadline passes; pred's value at the end.
  template <typename Lock, typename Clock, typename Duration, typename Predicate>
  bool wait_until(Lock& lock, StopToken stop, const std::chrono::time_point<Clock, Duration>& deadline,
                  Predicate pred) {
    if (stop.stop_requested()) return pred();
    StopCallback wake(stop, [this] { notify_all(); });
    while (!pred()) {
      if (Clock::now() >= deadline) return false;
      std::unique_lock inner(mutex_);
      if (stop.stop_requested()) {
        inner.unlock();
        return pred();
      }
      lock.unlock();
      woken_.wait_until(inner, deadline);
      Relock(inner, lock);
    }
    return true;
  }

  template <typename Lock, typename Rep, typename Period, typename Predicate>
  bool wait_for(Lock& lock, StopToken stop, const std::chrono::duration<Rep, Period>& timeout, Predicate pred) {
    return wait_until(lock, std::move(stop), std::chrono::steady_clock::now() + timeout, std::move(pred));
  }

 private:
  // The internal mutex goes first: a notifier may hold the caller's lock while it waits for it.
  template <typename Lock>
  static void Relock(std::unique_lock<std::mutex>& inner, Lock& lock) {
    inner.unlock();
    lock.lock();
  }

  std::mutex mutex_;
  std::condition_variable woken_;
};

}  // namespace base
