#pragma once
// A queue between tasks with Go channel semantics: unbuffered (a put completes only when one taker
// has the item) or buffered, closable. A stop token abandons a blocked put or take without closing
// the channel, so a task waiting on a queue that nobody serves can still be ended.
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/base/Stop.h"
#include "platform/base/StopCondition.h"

namespace base {

template <typename T>
class Channel {
 public:
  explicit Channel(std::size_t capacity = 0) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Blocks until the item is taken (unbuffered) or buffered. False when the channel is closed
  // or the token asked to stop first; the item is then not delivered to anyone.
  bool Put(T item, StopToken stop = {}) {
    std::unique_lock lock(mutex_);
    if (capacity_ > 0) {
      if (!changed_.wait(lock, stop, [&] { return closed_ || queue_.size() < capacity_; })) return false;
      if (closed_) return false;
      queue_.push_back(Slot{std::move(item), nullptr});
      changed_.notify_all();
      return true;
    }
    if (closed_) return false;
    bool taken = false;
    queue_.push_back(Slot{std::move(item), &taken});
    changed_.notify_all();
    changed_.wait(lock, stop, [&] { return taken || closed_; });
    if (!taken) Withdraw(&taken);
    return taken;
  }

  // The next item, or nothing once the channel is closed and drained, or when the token stops.
  std::optional<T> Take(StopToken stop = {}) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return !queue_.empty() || closed_; })) return std::nullopt;
    return PopLocked();
  }

  // Like Take, but gives up at the deadline.
  template <typename Clock, typename Duration>
  std::optional<T> TakeUntil(std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return !queue_.empty() || closed_; })) return std::nullopt;
    return PopLocked();
  }

  std::optional<T> TryTake() {
    std::lock_guard lock(mutex_);
    return PopLocked();
  }

  // Wakes every waiter; buffered items stay takeable, pending unbuffered puts fail.
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    if (capacity_ == 0) queue_.clear();
    changed_.notify_all();
  }

  bool Closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  struct Slot {
    T item;
    bool* taken;  // the waiting unbuffered putter's flag; null for buffered items
  };

  std::optional<T> PopLocked() {
    if (queue_.empty()) return std::nullopt;
    Slot slot = std::move(queue_.front());
    queue_.pop_front();
    if (slot.taken != nullptr) *slot.taken = true;
    changed_.notify_all();
    return std::move(slot.item);
  }

  void Withdraw(const bool* taken) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->taken == taken) {
        queue_.erase(it);
        return;
      }
    }
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  StopCondition changed_;
  std::deque<Slot> queue_;
  bool closed_ = false;
};

}  // namespace base
