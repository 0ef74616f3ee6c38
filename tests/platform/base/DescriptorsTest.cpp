#include "platform/base/Descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool CloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Every way the product makes a descriptor leaves it out of children's hands.
TEST(Descriptors, EveryKindIsCloseOnExec) {
  const int listener = base::OpenSocket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int client = base::OpenSocket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), length), 0);
  const int accepted = base::AcceptConnection(listener);
  ASSERT_GE(accepted, 0);
  int pipeFds[2] = {-1, -1};
  ASSERT_TRUE(base::OpenPipe(pipeFds));

  const struct {
    const char* what;
    int fd;
  } cases[] = {{"socket", listener}, {"connected socket", client}, {"accepted", accepted},
               {"pipe read end", pipeFds[0]}, {"pipe write end", pipeFds[1]}};
  for (const auto& c : cases) EXPECT_TRUE(CloseOnExec(c.fd)) << c.what;
  for (int fd : {listener, client, accepted, pipeFds[0], pipeFds[1]}) close(fd);
}

TEST(Descriptors, AcceptOnNothingWaitingFailsWithErrno) {
  const int listener = base::OpenSocket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_TRUE(base::SetNonBlocking(listener));
  errno = 0;
  EXPECT_EQ(base::AcceptConnection(listener), -1);
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
  close(listener);
}

TEST(Descriptors, NonBlockingReadOfAnEmptyPipeReturnsAtOnce) {
  int fds[2];
  ASSERT_TRUE(base::OpenPipe(fds));
  ASSERT_TRUE(base::SetNonBlocking(fds[0]));
  char byte;
  EXPECT_EQ(read(fds[0], &byte, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  close(fds[0]);
  close(fds[1]);
  EXPECT_FALSE(base::SetNonBlocking(fds[0]));  // closed: the failure is reported
}

// The test process keeps SIGPIPE's default action: without the flag the write would end it.
TEST(Descriptors, SendToAClosedPeerFailsWithoutSigpipe) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  close(pair[1]);
  EXPECT_EQ(send(pair[0], "x", 1, base::kSendNoSignal), -1);
  EXPECT_EQ(errno, EPIPE);
  close(pair[0]);
}

}  // namespace
