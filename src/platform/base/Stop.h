#pragma once
// A stop request shared between the thread that asks a task to end and the task: a source asks,
// tokens see it, and callbacks registered on a token run once when it is asked. The Mac's standard
// library has no stop tokens, so the tasks use these.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace base {

// Makes a source without a stop state: it can never be asked to stop, and costs no allocation.
struct NoStopState {
  explicit NoStopState() = default;
};
inline constexpr NoStopState kNoStopState{};

namespace stop_detail {

class CallbackNode {
 public:
  virtual void Run() noexcept = 0;

 protected:
  ~CallbackNode() = default;

 private:
  friend class State;
  CallbackNode* prev_ = nullptr;
  CallbackNode* next_ = nullptr;
  bool queued_ = false;
};

class State {
 public:
  bool StopRequested() const noexcept { return stopped_.load(std::memory_order_acquire); }
  // True for the call that made the request.
  bool RequestStop() noexcept;
  // Runs the callback at once when stop was requested already; false then, and it is not kept.
  bool Add(CallbackNode* node) noexcept;
  // After this, the callback does not run, nor is it running on another thread.
  void Remove(CallbackNode* node) noexcept;

 private:
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::condition_variable finished_;
  CallbackNode* head_ = nullptr;
  CallbackNode* tail_ = nullptr;
  // The callback request_stop is running, and the thread that runs it.
  CallbackNode* running_ = nullptr;
  std::thread::id stopper_;
};

}  // namespace stop_detail

class StopToken {
 public:
  // A token of no source: it is never asked to stop.
  constexpr StopToken() noexcept = default;

  bool stop_requested() const noexcept { return state_ != nullptr && state_->StopRequested(); }
  bool stop_possible() const noexcept { return state_ != nullptr; }

 private:
  friend class StopSource;
  template <typename F>
  friend class StopCallback;
  explicit StopToken(std::shared_ptr<stop_detail::State> state) noexcept : state_(std::move(state)) {}

  std::shared_ptr<stop_detail::State> state_;
};

class StopSource {
 public:
  StopSource() : state_(std::make_shared<stop_detail::State>()) {}
  constexpr explicit StopSource(NoStopState) noexcept {}

  // True only for the call that stopped it; callbacks run on the calling thread before it returns.
  bool request_stop() noexcept { return state_ != nullptr && state_->RequestStop(); }
  bool stop_requested() const noexcept { return state_ != nullptr && state_->StopRequested(); }
  bool stop_possible() const noexcept { return state_ != nullptr; }
  StopToken get_token() const noexcept { return StopToken(state_); }

 private:
  std::shared_ptr<stop_detail::State> state_;
};

// Runs f once when the token is asked to stop: inline in the constructor when it already was,
// otherwise on the thread that asks. Once the destructor returns f is not running, unless the
// destructor is called from f itself.
template <typename F>
class StopCallback final : private stop_detail::CallbackNode {
 public:
  template <typename C>
    requires std::is_constructible_v<F, C>
  explicit StopCallback(const StopToken& token, C&& f) noexcept(std::is_nothrow_constructible_v<F, C>)
      : f_(std::forward<C>(f)) {
    if (token.state_ != nullptr && token.state_->Add(this)) state_ = token.state_;
  }
  template <typename C>
    requires std::is_constructible_v<F, C>
  explicit StopCallback(StopToken&& token, C&& f) noexcept(std::is_nothrow_constructible_v<F, C>)
      : f_(std::forward<C>(f)) {
    if (token.state_ != nullptr && token.state_->Add(this)) state_ = std::move(token.state_);
  }
  ~StopCallback() {
    if (state_ != nullptr) state_->Remove(this);
  }

  StopCallback(const StopCallback&) = delete;
  StopCallback& operator=(const StopCallback&) = delete;

 private:
  void Run() noexcept override { std::move(f_)(); }

  F f_;
  std::shared_ptr<stop_detail::State> state_;
};

template <typename F>
StopCallback(StopToken, F) -> StopCallback<F>;

}  // namespace base
