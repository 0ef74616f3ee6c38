#pragma once
// A thread that owns a stop source and is asked to stop and joined when it ends or is replaced,
// in place of jthread, which the Mac's standard library lacks.
#include <concepts>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/base/Stop.h"

namespace base {

class Thread {
 public:
  // No thread and no stop state.
  Thread() noexcept = default;

  // f gets the thread's stop token first when it takes one.
  template <typename F, typename... Args>
    requires(!std::same_as<std::remove_cvref_t<F>, Thread>)
  explicit Thread(F&& f, Args&&... args) : source_() {
    if constexpr (std::is_invocable_v<std::decay_t<F>, StopToken, std::decay_t<Args>...>) {
      thread_ = std::thread(std::forward<F>(f), source_.get_token(), std::forward<Args>(args)...);
    } else {
      thread_ = std::thread(std::forward<F>(f), std::forward<Args>(args)...);
    }
  }

  Thread(Thread&&) noexcept = default;
  // The thread this one held is asked to stop and joined first: a task is replaced only once it
  // has ended.
  Thread& operator=(Thread&& other) noexcept {
    if (this != &other) {
      StopAndJoin();
      thread_ = std::move(other.thread_);
      source_ = std::move(other.source_);
    }
    return *this;
  }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread() { StopAndJoin(); }

  bool request_stop() noexcept { return source_.request_stop(); }
  StopToken get_stop_token() const noexcept { return source_.get_token(); }
  bool joinable() const noexcept { return thread_.joinable(); }
  void join() { thread_.join(); }
  std::thread::id get_id() const noexcept { return thread_.get_id(); }

 private:
  void StopAndJoin() noexcept {
    if (!thread_.joinable()) return;
    source_.request_stop();
    thread_.join();
  }

  std::thread thread_;
  StopSource source_{kNoStopState};
};

}  // namespace base
