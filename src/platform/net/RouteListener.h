#pragma once
// Hears the kernel's messages about routes, links and interface addresses: the routing socket
// (PF_ROUTE) on macOS, a NETLINK_ROUTE socket on Linux.
#include <chrono>
#include <vector>

#include "platform/base/Error.h"
#include "platform/net/RouteEvent.h"

namespace net {

class RouteListener {
 public:
  static base::Result<RouteListener> Open();

  RouteListener(RouteListener&& other) noexcept;
  RouteListener& operator=(RouteListener&& other) noexcept;
  RouteListener(const RouteListener&) = delete;
  RouteListener& operator=(const RouteListener&) = delete;
  ~RouteListener();

  // Waits up to timeout for messages and returns the events of every message waiting by then
  // (empty on timeout). Once Stop() was called it returns at once with what is already waiting.
  base::Result<std::vector<RouteEvent>> Wait(std::chrono::milliseconds timeout);
  // Ends a Wait on another thread at once, and every later one; safe from any thread.
  void Stop();

 private:
  // Takes the socket (non-blocking, close-on-exec) and adds the pipe that Stop writes to.
  static base::Result<RouteListener> Adopt(int socketFd);
  RouteListener(int socketFd, int stopRead, int stopWrite)
      : socket_(socketFd), stopRead_(stopRead), stopWrite_(stopWrite) {}
  void Close();
  // Reads every message waiting on the socket into events (the platform's file).
  base::Result<void> ReadWaiting(std::vector<RouteEvent>& events);

  int socket_ = -1;
  int stopRead_ = -1;
  int stopWrite_ = -1;
};

}  // namespace net
