// Must compile: the portable forms of what the refused probes use, so that a refusal means the
// probe's own fault and not a broken command.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <thread>

int Probe(char* out) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  std::thread([] {}).join();
  return static_cast<int>(std::to_chars(out, out + 32, 15).ptr - out) + fd;
}
