// Runs in its own network namespace: the only route, link and address changes are the test's own.
#include "platform/net/RouteListener.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "platform/exec/Exec.h"
#include "platform/net/RouteEventPrint.h"

namespace {

using namespace std::chrono_literals;
using net::RouteEvent;
using Kind = RouteEvent::Kind;
using Clock = std::chrono::steady_clock;

// Waits up to a second for an event that matches.
bool Hears(net::RouteListener& listener, const std::function<bool(const RouteEvent&)>& match) {
  const auto deadline = Clock::now() + 1s;
  while (Clock::now() < deadline) {
    const auto events = listener.Wait(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
    if (!events) {
      ADD_FAILURE() << events.error().Message();
      return false;
    }
    if (std::any_of(events->begin(), events->end(), match)) return true;
  }
  return false;
}

std::set<int> OpenDescriptors() {
  std::set<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') fds.insert(std::atoi(entry->d_name));
  }
  fds.erase(dirfd(dir));
  closedir(dir);
  return fds;
}

TEST(RouteListener, HearsRoutesLinksAndAddressesChange) {
  auto opened = net::RouteListener::Open();
  ASSERT_TRUE(opened) << opened.error().Message();
  net::RouteListener listener = std::move(*opened);  // still listening once moved
  const unsigned lo = if_nametoindex("lo");
  const struct {
    exec::Argv command;
    std::function<bool(const RouteEvent&)> match;
  } steps[] = {
      {{"ip", "route", "add", "10.9.0.0/16", "dev", "lo"},
       [&](const RouteEvent& e) {
         return e.kind == Kind::kRouteAdded && e.destination == "10.9.0.0/16" && e.interfaceIndex == lo && !e.scoped &&
                !e.ours;
       }},
      {{"ip", "route", "add", "0.0.0.0/1", "via", "10.9.0.1", "dev", "lo", "table", "1000"},
       [&](const RouteEvent& e) {
         return e.kind == Kind::kRouteAdded && e.destination == "0.0.0.0/1" && e.gateway == "10.9.0.1" && e.scoped;
       }},
      {{"ip", "route", "del", "10.9.0.0/16", "dev", "lo"},
       [](const RouteEvent& e) { return e.kind == Kind::kRouteDeleted && e.destination == "10.9.0.0/16"; }},
      {{"ip", "link", "add", "rl0", "type", "veth", "peer", "name", "rl1"},
       [](const RouteEvent& e) { return e.kind == Kind::kLinkChanged && e.interfaceName == "rl0"; }},
      {{"ip", "address", "add", "10.1.2.3/24", "dev", "rl0"},
       [](const RouteEvent& e) {
         return e.kind == Kind::kAddressAdded && e.address == "10.1.2.3/24" &&
                e.interfaceIndex == if_nametoindex("rl0");
       }},
      {{"ip", "address", "del", "10.1.2.3/24", "dev", "rl0"},
       [](const RouteEvent& e) { return e.kind == Kind::kAddressDeleted && e.address == "10.1.2.3/24"; }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.command[1] + " " + step.command[2] + " " + step.command[3]);
    ASSERT_TRUE(exec::Run(step.command));
    EXPECT_TRUE(Hears(listener, step.match));
  }
}

TEST(RouteListener, WaitsOutItsTimeoutWhenNothingChanges) {
  auto listener = net::RouteListener::Open();
  ASSERT_TRUE(listener) << listener.error().Message();
  const auto start = Clock::now();
  const auto events = listener->Wait(100ms);
  ASSERT_TRUE(events) << events.error().Message();
  EXPECT_TRUE(events->empty());
  EXPECT_GE(Clock::now() - start, 100ms);
}

TEST(RouteListener, StopEndsAWaitAtOnceAndEveryLaterOne) {
  auto listener = net::RouteListener::Open();
  ASSERT_TRUE(listener) << listener.error().Message();
  Clock::time_point stopped;
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stopped = Clock::now();
    listener->Stop();
  });
  const auto events = listener->Wait(10s);
  const auto returned = Clock::now();
  stopper.join();
  ASSERT_TRUE(events) << events.error().Message();
  EXPECT_LT(returned - stopped, 100ms);

  // A change made before the stop is still returned.
  ASSERT_TRUE(exec::Run({"ip", "route", "add", "10.9.0.0/16", "dev", "lo"}));
  std::this_thread::sleep_for(50ms);
  const auto start = Clock::now();
  const auto later = listener->Wait(10s);
  ASSERT_TRUE(later) << later.error().Message();
  EXPECT_LT(Clock::now() - start, 100ms);
  EXPECT_TRUE(std::any_of(later->begin(), later->end(),
                          [](const RouteEvent& e) { return e.destination == "10.9.0.0/16"; }));
}

TEST(RouteListener, DescriptorsCloseOnExecAndCloseWithIt) {
  const std::set<int> before = OpenDescriptors();
  {
    auto listener = net::RouteListener::Open();
    ASSERT_TRUE(listener) << listener.error().Message();
    std::set<int> added;
    std::ranges::set_difference(OpenDescriptors(), before, std::inserter(added, added.end()));
    EXPECT_EQ(added.size(), 3u);  // the socket and the stop pipe's two ends
    for (int fd : added) EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
