/*
 * Binds a datagram socket to loopback, then hands out one datagram per Receive call. The
 * constructor either yields a bound socket or throws.
 */
#include "support/UdpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace testsupport {

UdpListener::UdpListener() {
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 in the zeroed address lets the kernel pick a free port; getsockname then writes the
  // chosen one back into addr.
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot bind a UDP socket on loopback");
  }
  port_ = ntohs(addr.sin_port);
}

UdpListener::~UdpListener() {
  if (fd_ >= 0) close(fd_);
}

std::optional<std::string> UdpListener::Receive(std::chrono::milliseconds timeout) const {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
  // Larger than any UDP payload over IPv4 (65507 bytes), so nothing is cut off. An empty datagram
  // gives an empty string, not nullopt.
  std::vector<char> buf(65536);
  const ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
  if (n < 0) return std::nullopt;
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

}  // namespace testsupport
