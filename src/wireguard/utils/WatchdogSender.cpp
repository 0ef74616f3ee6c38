#include "wireguard/utils/WatchdogSender.h"

#include <algorithm>
#include <exception>

#include "platform/base/Log.h"

namespace utils {
namespace {

using Clock = std::chrono::steady_clock;

base::Result<void> Attempt(const std::string& url, const WatchdogPayload& payload) {
  try {
    return SendDetailsToWatchdog(url, payload);
  } catch (const std::exception& e) {
    return base::Fail(e.what());
  }
}

}  // namespace

WatchdogSender::WatchdogSender(std::string url, WatchdogRetry retry)
    : url_(std::move(url)), retry_(retry), task_([this] { Run(); }) {}

WatchdogSender::~WatchdogSender() { Close(std::chrono::milliseconds(0)); }

void WatchdogSender::Hold() {
  std::lock_guard lock(mutex_);
  ++holds_;
  stopped_ = false;
  if (pending_) {
    Finish(base::Fail("dropped for a restarted watchdog"));
    ++version_;
  }
}

void WatchdogSender::Release() {
  std::lock_guard lock(mutex_);
  if (holds_ > 0) --holds_;
  changed_.notify_all();
}

void WatchdogSender::Update(const WatchdogPayload& update) {
  std::lock_guard lock(mutex_);
  if (closing_ || stopped_) return;
  if (!pending_) pending_ = update;
  ++version_;
  changed_.notify_all();
}

base::Result<void> WatchdogSender::Stop(const WatchdogPayload& stop, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (closing_) return base::Fail("the watchdog link is closed");
  stopped_ = true;
  pending_ = stop;
  const std::uint64_t mine = ++version_;
  changed_.notify_all();
  if (!changed_.wait_for(lock, wait, [&] { return finishedVersion_ >= mine; })) {
    return base::Fail("the watchdog has not taken the stop yet");
  }
  if (finishedVersion_ != mine) return base::Fail("the stop was dropped");
  return finishedOutcome_;
}

void WatchdogSender::Close(std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(mutex_);
    if (!closing_) {
      closing_ = true;
      closeBy_ = Clock::now() + grace;
    }
    changed_.notify_all();
  }
  std::call_once(joined_, [this] { task_.join(); });
}

void WatchdogSender::Finish(base::Result<void> outcome) {
  pending_.reset();
  finishedVersion_ = version_;
  finishedOutcome_ = std::move(outcome);
  changed_.notify_all();
}

void WatchdogSender::Run() {
  std::unique_lock lock(mutex_);
  std::uint64_t tried = 0;  // the version whose retry period is running
  Clock::time_point giveUpAt{};
  for (;;) {
    changed_.wait(lock, [&] { return closing_ || (pending_ && holds_ == 0); });
    if (closing_ && (!pending_ || holds_ > 0 || Clock::now() >= closeBy_)) {
      if (pending_) Finish(base::Fail("the watchdog link is closed"));
      return;
    }
    const std::uint64_t version = version_;
    if (version != tried) {
      tried = version;
      giveUpAt = Clock::now() + retry_.retryFor;
    }
    const WatchdogPayload payload = *pending_;
    lock.unlock();
    auto sent = Attempt(url_, payload);
    lock.lock();
    if (version != version_) continue;  // merged into, replaced or dropped meanwhile: the newer one goes next
    if (sent || !WorthRetrying(sent.error()) || Clock::now() >= giveUpAt) {
      if (!sent) base::Logf("Failed to send details to watchdog: {}", sent.error().Message());
      Finish(std::move(sent));
      continue;
    }
    changed_.wait_until(lock, std::min(Clock::now() + retry_.pause, giveUpAt),
                        [&] { return version != version_ || (closing_ && Clock::now() >= closeBy_); });
  }
}

WatchdogSender& WatchdogLink() {
  static WatchdogSender* const link = new WatchdogSender();
  return *link;
}

}  // namespace utils
