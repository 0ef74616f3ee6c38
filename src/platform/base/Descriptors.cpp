#include "platform/base/Descriptors.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace base {
namespace {

// Closes fd and gives -1 when a flag cannot be set, keeping the failing call's errno.
int Prepared(int fd) {
  if (fd < 0) return fd;
  bool ok = fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
#ifdef SO_NOSIGPIPE
  const int on = 1;
  // Only sockets take it; a pipe's writers ignore SIGPIPE process-wide (each program's main).
  if (ok && setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0 && errno != ENOTSOCK) ok = false;
#endif
  if (ok) return fd;
  const int err = errno;
  close(fd);
  errno = err;
  return -1;
}

}  // namespace

int OpenSocket(int domain, int type, int protocol) { return Prepared(socket(domain, type, protocol)); }

int AcceptConnection(int listenFd) { return Prepared(accept(listenFd, nullptr, nullptr)); }

bool OpenPipe(int fds[2]) {
  int made[2];
  if (pipe(made) != 0) return false;
  for (int fd : made) {
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
      const int err = errno;
      close(made[0]);
      close(made[1]);
      errno = err;
      return false;
    }
  }
  fds[0] = made[0];
  fds[1] = made[1];
  return true;
}

bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace base
