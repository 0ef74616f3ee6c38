#pragma once
// In-memory UDP: binds attached to one FakeNetwork deliver datagrams to each other by address
// and port. The test can move a bind to another address (roaming) and watch or drop datagrams.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wg/Bind.h"

namespace wgtest {
using namespace wg;

class FakeBind;

class FakeNetwork {
 public:
  // Sees every datagram; returning false drops it.
  using Filter = std::function<bool(const Endpoint& from, const Endpoint& to, std::span<const std::uint8_t>)>;

  void SetFilter(Filter filter) {
    std::lock_guard lock(mutex_);
    filter_ = std::move(filter);
  }
  void Attach(const Endpoint& at, FakeBind* bind) {
    std::lock_guard lock(mutex_);
    binds_[at.ToString()] = bind;
  }
  void Detach(const Endpoint& at) {
    std::lock_guard lock(mutex_);
    binds_.erase(at.ToString());
  }
  void Deliver(const Endpoint& from, const Endpoint& to, std::span<const std::uint8_t> datagram);

 private:
  std::mutex mutex_;
  std::map<std::string, FakeBind*> binds_;
  Filter filter_;
};

class FakeBind final : public Bind {
 public:
  FakeBind(std::shared_ptr<FakeNetwork> network, std::string address)
      : network_(std::move(network)), address_(std::move(address)) {}
  ~FakeBind() override { Close(); }

  // The network's lock is taken before a bind's (Deliver), never while holding the bind's.
  base::Result<std::uint16_t> Open(std::uint16_t port) override {
    static std::atomic<std::uint16_t> nextPort{40000};
    Endpoint local;
    {
      std::lock_guard lock(mutex_);
      port_ = port != 0 ? port : nextPort++;
      open_ = true;
      local = Local();
    }
    network_->Attach(local, this);
    return local.Port();
  }
  void Close() override {
    Endpoint local;
    {
      std::lock_guard lock(mutex_);
      if (!open_) return;
      local = Local();
    }
    network_->Detach(local);
    {
      std::lock_guard lock(mutex_);
      open_ = false;
    }
    changed_.notify_all();
  }
  std::size_t BatchSize() const override { return 32; }

  base::Result<std::size_t> Receive(std::span<ReceivedDatagram> out) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !open_ || !queue_.empty(); });
    if (!open_) return 0;
    held_.clear();
    std::size_t n = 0;
    while (n < out.size() && !queue_.empty()) {
      held_.push_back(std::move(queue_.front()));
      queue_.pop_front();
      ++n;
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = ReceivedDatagram{held_[i].bytes, held_[i].from};
    return n;
  }

  base::Result<void> Send(const Endpoint& to, std::span<const std::span<const std::uint8_t>> datagrams) override {
    Endpoint from;
    {
      std::lock_guard lock(mutex_);
      if (!open_) return base::Fail("closed");
      from = Local();
    }
    for (const auto& d : datagrams) network_->Deliver(from, to, d);
    return {};
  }

  base::Result<void> SetMark(std::uint32_t mark) override {
    mark_ = mark;
    return {};
  }

  // Moves the bind to another address, as a host that changed networks.
  void MoveTo(std::string address) {
    Endpoint before;
    Endpoint after;
    {
      std::lock_guard lock(mutex_);
      before = Local();
      address_ = std::move(address);
      after = Local();
    }
    network_->Detach(before);
    network_->Attach(after, this);
  }

  void Enqueue(const Endpoint& from, std::span<const std::uint8_t> datagram) {
    {
      std::lock_guard lock(mutex_);
      if (!open_) return;
      queue_.push_back(Held{{datagram.begin(), datagram.end()}, from});
    }
    changed_.notify_all();
  }

  Endpoint Local() const { return *Endpoint::Parse(address_ + ":" + std::to_string(port_)); }
  std::uint32_t Mark() const { return mark_; }

 private:
  struct Held {
    std::vector<std::uint8_t> bytes;
    Endpoint from;
  };
  std::shared_ptr<FakeNetwork> network_;
  std::string address_;
  std::uint16_t port_ = 0;
  bool open_ = false;
  std::atomic<std::uint32_t> mark_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Held> queue_;
  std::vector<Held> held_;  // what the last Receive handed out
};

inline void FakeNetwork::Deliver(const Endpoint& from, const Endpoint& to, std::span<const std::uint8_t> datagram) {
  std::lock_guard lock(mutex_);
  if (filter_ && !filter_(from, to, datagram)) return;
  auto it = binds_.find(to.ToString());
  if (it != binds_.end()) it->second->Enqueue(from, datagram);
}

}  // namespace wgtest
