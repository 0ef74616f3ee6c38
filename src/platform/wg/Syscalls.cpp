#include "platform/wg/Syscalls.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#ifdef __linux__
#include <sys/eventfd.h>
#endif

#include "platform/base/Descriptors.h"

namespace wg {

Waker::Waker(Kind kind) {
#ifdef __linux__
  if (kind == Kind::kNative) {
    readFd_ = writeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return;
  }
#endif
  (void)kind;
  int fds[2];
  if (!base::OpenPipe(fds)) return;
  if (!base::SetNonBlocking(fds[0]) || !base::SetNonBlocking(fds[1])) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  readFd_ = fds[0];
  writeFd_ = fds[1];
}

Waker::~Waker() {
  if (readFd_ >= 0) close(readFd_);
  if (writeFd_ >= 0 && writeFd_ != readFd_) close(writeFd_);
}

void Waker::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(writeFd_, &one, sizeof one);
}

void Waker::Drain() {
  std::uint64_t value;
  while (read(readFd_, &value, sizeof value) > 0) {
  }
}

int ReceiveEach(int fd, mmsghdr* msgs, unsigned count, int flags) {
  unsigned done = 0;
  for (; done < count; ++done) {
    const ssize_t n = recvmsg(fd, &msgs[done].msg_hdr, flags);
    if (n < 0) return done > 0 ? static_cast<int>(done) : -1;
    msgs[done].msg_len = static_cast<unsigned>(n);
  }
  return static_cast<int>(done);
}

int SendEach(int fd, mmsghdr* msgs, unsigned count, int flags) {
  unsigned done = 0;
  for (; done < count; ++done) {
    const ssize_t n = sendmsg(fd, &msgs[done].msg_hdr, flags);
    if (n < 0) return done > 0 ? static_cast<int>(done) : -1;
    msgs[done].msg_len = static_cast<unsigned>(n);
  }
  return static_cast<int>(done);
}

}  // namespace wg

#ifndef __linux__
int recvmmsg(int fd, mmsghdr* msgs, unsigned count, int flags, timespec*) {
  return wg::ReceiveEach(fd, msgs, count, flags);
}

int sendmmsg(int fd, mmsghdr* msgs, unsigned count, int flags) { return wg::SendEach(fd, msgs, count, flags); }
#endif
