#pragma once
// What the device needs from the system that Linux and macOS spell differently: a descriptor that
// wakes a poll, and batched datagram calls (emulated one by one where the system has none).
#include <sys/socket.h>

#include <ctime>

namespace wg {

// Becomes readable on Wake(), until Drain().
class Waker {
 public:
  // kNative is the kernel's event counter on Linux and a pipe elsewhere; kPipe, the Mac's form,
  // lets the tests run it on Linux too.
  enum class Kind { kNative, kPipe };
  explicit Waker(Kind kind = Kind::kNative);
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  bool Valid() const { return readFd_ >= 0; }
  int Fd() const { return readFd_; }
  void Wake();
  void Drain();

 private:
  int readFd_ = -1;
  int writeFd_ = -1;  // the same as readFd_ where one descriptor does both
};

}  // namespace wg

#ifndef __linux__
struct mmsghdr {
  msghdr msg_hdr;
  unsigned msg_len;
};
int recvmmsg(int fd, mmsghdr* msgs, unsigned count, int flags, timespec* timeout);
int sendmmsg(int fd, mmsghdr* msgs, unsigned count, int flags);
#endif

namespace wg {

// recvmmsg and sendmmsg as a system without them has them: one recvmsg or sendmsg per datagram.
int ReceiveEach(int fd, mmsghdr* msgs, unsigned count, int flags);
int SendEach(int fd, mmsghdr* msgs, unsigned count, int flags);

}  // namespace wg
