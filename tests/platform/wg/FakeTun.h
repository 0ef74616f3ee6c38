/*
 * Replaces the kernel end of a tunnel with two packet queues, held in a State that the test and
 * the device share through a shared_ptr, so the test can still inspect it after the device has
 * destroyed its Tun. Inject fills one queue and wakes Read or IdleFor; what the device passes to
 * Write lands in the other, where TakeWritten waits for it. One mutex guards the queues, the
 * closed flag and the read statistics, and one condition variable serves all the waits. Close is
 * final: nothing resets the flag, so later reads and writes fail.
 */
#pragma once
// An in-memory TUN device: the test injects packets as if the host routed them into the tunnel
// and takes the packets the device wrote out of it.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "PageResidency.h"
#include "platform/wg/Tun.h"

namespace wgtest {
using namespace wg;

class FakeTun final : public Tun {
 public:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<std::uint8_t>> inbound;   // to be read by the device
    std::deque<std::vector<std::uint8_t>> outbound;  // written by the device
    bool closed = false;
    std::size_t reads = 0;
    const std::uint8_t* lastReadInto = nullptr;  // where the last read put its first packet
    bool residentAfterRead = false;              // whether that page was resident right after

    void Inject(std::vector<std::uint8_t> packet) {
      {
        // The inner scope drops the lock before the notify, so a woken reader does not run
        // straight into a held mutex.
        std::lock_guard lock(mutex);
        inbound.push_back(std::move(packet));
      }
      changed.notify_all();
    }

    std::optional<std::vector<std::uint8_t>> TakeWritten(std::chrono::milliseconds timeout) {
      std::unique_lock lock(mutex);
      if (!changed.wait_for(lock, timeout, [&] { return !outbound.empty(); })) return std::nullopt;
      auto packet = std::move(outbound.front());
      outbound.pop_front();
      return packet;
    }
  };

  explicit FakeTun(std::shared_ptr<State> state, std::string name = "fake0", int mtu = 1420)
      : state_(std::move(state)), name_(std::move(name)), mtu_(mtu) {}

  const std::string& Name() const override { return name_; }
  int Mtu() const override { return mtu_; }
  std::size_t BatchSize() const override { return 16; }

  base::Result<std::size_t> Read(std::span<PacketBuffer> bufs, std::size_t offset) override {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->closed || !state_->inbound.empty(); });
    // Closing wins over queued packets: whatever is still inbound at that moment is not delivered.
    if (state_->closed) return base::Fail("closed");
    std::size_t n = 0;
    // Drains what is queued without waiting for a full batch: 20 packets and 16 buffers give 16
    // now and 4 on the next call.
    while (n < bufs.size() && !state_->inbound.empty()) {
      auto& packet = state_->inbound.front();
      std::memcpy(bufs[n].data + offset, packet.data(), packet.size());
      bufs[n].size = packet.size();
      state_->inbound.pop_front();
      ++n;
    }
    ++state_->reads;
    state_->lastReadInto = bufs[0].data + offset;
    state_->residentAfterRead = PageResident(state_->lastReadInto);
    return n;
  }

  bool IdleFor(std::chrono::milliseconds period) override {
    std::unique_lock lock(state_->mutex);
    // wait_for returns the predicate's value, so the negation is true when the whole period passed
    // with neither a packet nor a close.
    return !state_->changed.wait_for(lock, period, [&] { return state_->closed || !state_->inbound.empty(); });
  }

  base::Result<void> Write(std::span<PacketBuffer> bufs, std::size_t offset) override {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return base::Fail("closed");
      // Copies the bytes after the headroom, so the device may reuse its buffers at once.
      for (const PacketBuffer& b : bufs) state_->outbound.emplace_back(b.data + offset, b.data + offset + b.size);
    }
    state_->changed.notify_all();
    return {};
  }

  void Close() override {
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    state_->changed.notify_all();
  }

 private:
  std::shared_ptr<State> state_;
  std::string name_;
  int mtu_;
};

}  // namespace wgtest
