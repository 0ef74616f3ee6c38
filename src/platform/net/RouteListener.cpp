#include "platform/net/RouteListener.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fmt/format.h>
#include <utility>

#include "platform/base/Descriptors.h"
#include "platform/base/ErrnoText.h"

namespace net {

base::Result<RouteListener> RouteListener::Adopt(int socketFd) {
  int fds[2];
  if (!base::OpenPipe(fds)) {
    const int err = errno;
    close(socketFd);
    return base::Fail(fmt::format("route listener: pipe: {}", base::ErrnoText(err)));
  }
  RouteListener listener(socketFd, fds[0], fds[1]);
  // Stop never blocks, however often it is called: the pipe is never drained.
  if (!base::SetNonBlocking(fds[1])) return base::Fail(fmt::format("route listener: pipe: {}", base::ErrnoText(errno)));
  return listener;
}

RouteListener::RouteListener(RouteListener&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)),
      stopRead_(std::exchange(other.stopRead_, -1)),
      stopWrite_(std::exchange(other.stopWrite_, -1)) {}

RouteListener& RouteListener::operator=(RouteListener&& other) noexcept {
  if (this != &other) {
    Close();
    socket_ = std::exchange(other.socket_, -1);
    stopRead_ = std::exchange(other.stopRead_, -1);
    stopWrite_ = std::exchange(other.stopWrite_, -1);
  }
  return *this;
}

RouteListener::~RouteListener() { Close(); }

void RouteListener::Close() {
  for (int* fd : {&socket_, &stopRead_, &stopWrite_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void RouteListener::Stop() {
  const char byte = 0;
  [[maybe_unused]] const ssize_t written = write(stopWrite_, &byte, 1);
}

base::Result<std::vector<RouteEvent>> RouteListener::Wait(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  std::vector<RouteEvent> events;
  while (true) {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int ready = poll(fds, 2, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (ready < 0 && errno != EINTR) return base::Fail(fmt::format("route listener: poll: {}", base::ErrnoText(errno)));
    const bool stopped = ready > 0 && fds[1].revents != 0;
    // What arrived by the time of a stop is still returned.
    if ((ready > 0 && fds[0].revents != 0) || stopped) {
      if (auto read = ReadWaiting(events); !read) return base::Fail(read.error());
    }
    if (!events.empty() || stopped || Clock::now() >= deadline) return events;
  }
}

}  // namespace net
