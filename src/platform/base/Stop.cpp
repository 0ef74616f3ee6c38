#include "platform/base/Stop.h"

namespace base::stop_detail {

bool State::RequestStop() noexcept {
  std::unique_lock lock(mutex_);
  if (stopped_.load(std::memory_order_relaxed)) return false;
  stopped_.store(true, std::memory_order_release);
  stopper_ = std::this_thread::get_id();
  while (head_ != nullptr) {
    CallbackNode* node = head_;
    head_ = node->next_;
    if (head_ != nullptr) head_->prev_ = nullptr;
    else tail_ = nullptr;
    node->queued_ = false;
    running_ = node;
    // Unlocked while it runs: the callback may register or remove callbacks of this state.
    lock.unlock();
    node->Run();
    lock.lock();
    // The node may be gone: a callback may destroy itself.
    running_ = nullptr;
    finished_.notify_all();
  }
  return true;
}

bool State::Add(CallbackNode* node) noexcept {
  {
    std::lock_guard lock(mutex_);
    if (!stopped_.load(std::memory_order_relaxed)) {
      node->prev_ = tail_;
      node->next_ = nullptr;
      if (tail_ != nullptr) tail_->next_ = node;
      else head_ = node;
      tail_ = node;
      node->queued_ = true;
      return true;
    }
  }
  node->Run();
  return false;
}

void State::Remove(CallbackNode* node) noexcept {
  std::unique_lock lock(mutex_);
  if (node->queued_) {
    if (node->prev_ != nullptr) node->prev_->next_ = node->next_;
    else head_ = node->next_;
    if (node->next_ != nullptr) node->next_->prev_ = node->prev_;
    else tail_ = node->prev_;
    node->queued_ = false;
    return;
  }
  // Destroyed from within its own run: waiting would never end.
  if (running_ == node && stopper_ == std::this_thread::get_id()) return;
  finished_.wait(lock, [&] { return running_ != node; });
}

}  // namespace base::stop_detail
