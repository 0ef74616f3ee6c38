#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include "platform/wg/Syscalls.h"

namespace {

bool Readable(int fd) {
  pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// The Linux eventfd and the Mac's pipe behave alike: readable from a wake until drained, however
// many wakes came.
TEST(Waker, EachKindWakesUntilDrained) {
  for (const auto kind : {wg::Waker::Kind::kNative, wg::Waker::Kind::kPipe}) {
    SCOPED_TRACE(kind == wg::Waker::Kind::kNative ? "native" : "pipe");
    wg::Waker waker(kind);
    ASSERT_TRUE(waker.Valid());
    EXPECT_NE(fcntl(waker.Fd(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_FALSE(Readable(waker.Fd()));
    waker.Wake();
    waker.Wake();
    EXPECT_TRUE(Readable(waker.Fd()));
    waker.Drain();
    EXPECT_FALSE(Readable(waker.Fd()));
    for (int i = 0; i < 10000; ++i) waker.Wake();  // a full pipe must not block the waker
    EXPECT_TRUE(Readable(waker.Fd()));
    waker.Drain();
    EXPECT_FALSE(Readable(waker.Fd()));
  }
}

}  // namespace
