#pragma once
// Descriptors made the portable way: close-on-exec set with fcntl right after creation (the Mac has
// no atomic forms; every spawn limits a child to descriptors 0-2, so they would gain nothing), and on
// the Mac sockets that never raise SIGPIPE (SO_NOSIGPIPE covers every write there).

#include <sys/socket.h>

namespace base {

// send(2) flags that keep a write to a closed peer from raising SIGPIPE where the flag exists; on
// the Mac the socket's SO_NOSIGPIPE (set by OpenSocket and AcceptConnection) does it.
#ifdef __linux__
inline constexpr int kSendNoSignal = MSG_NOSIGNAL;
#else
inline constexpr int kSendNoSignal = 0;
#endif

// socket(2), close-on-exec; -1 with errno on failure.
int OpenSocket(int domain, int type, int protocol);
// accept(2) on a listening socket, close-on-exec; -1 with errno on failure.
int AcceptConnection(int listenFd);
// pipe(2) with both ends close-on-exec; false with errno on failure (fds untouched).
bool OpenPipe(int fds[2]);
// O_NONBLOCK on; false with errno on failure.
bool SetNonBlocking(int fd);

}  // namespace base
