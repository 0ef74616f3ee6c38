#include "platform/wg/Syscalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#ifdef __linux__
#include <sys/eventfd.h>
#endif

namespace wg {

int OpenSocket(int domain, int type, int protocol) {
#ifdef __linux__
  return socket(domain, type | SOCK_CLOEXEC, protocol);
#else
  const int fd = socket(domain, type, protocol);
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

int AcceptConnection(int listenFd) {
#ifdef __linux__
  return accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
#else
  const int fd = accept(listenFd, nullptr, nullptr);
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

Waker::Waker() {
#ifdef __linux__
  readFd_ = writeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
#else
  int fds[2];
  if (pipe(fds) == 0) {
    for (int fd : fds) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    readFd_ = fds[0];
    writeFd_ = fds[1];
  }
#endif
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
