#include "platform/net/UdpConnection.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <string>

#include "platform/base/Descriptors.h"

namespace net {
namespace {

struct HostPort {
  std::string host;
  std::string port;
};

// Splits "host:port" or "[host]:port" as network addresses are written.
base::Result<HostPort> SplitHostPort(std::string_view address) {
  auto fail = [&](std::string_view why) { return base::Fail(fmt::format("address {}: {}", address, why)); };
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  std::string_view host = address.substr(0, colon);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return fail("missing ']' in address");
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of("[]") != std::string_view::npos) {
    return fail("unexpected '[' or ']' in address");
  } else if (host.find(':') != std::string_view::npos) {
    return fail("too many colons in address");
  }
  return HostPort{std::string(host), std::string(address.substr(colon + 1))};
}

}  // namespace

base::Result<UdpConnection> UdpConnection::Dial(std::string_view address) {
  if (address.empty()) return base::Fail("dial udp: missing address");
  auto parts = SplitHostPort(address);
  if (!parts) return base::Fail(base::Error::Wrap("dial udp: ", parts.error()));

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(parts->host.empty() ? nullptr : parts->host.c_str(), parts->port.c_str(), &hints, &found);
  if (rc != 0) {
    const std::string reason = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    return base::Fail(fmt::format("dial udp: lookup {}: {}", parts->host, reason));
  }
  std::string lastError = "no suitable address found";
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = base::OpenSocket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) {
      lastError = std::strerror(errno);
      continue;
    }
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      freeaddrinfo(found);
      return UdpConnection(fd);
    }
    lastError = std::strerror(errno);
    close(fd);
  }
  freeaddrinfo(found);
  return base::Fail(fmt::format("dial udp {}: {}", address, lastError));
}

UdpConnection::~UdpConnection() {
  if (fd_ >= 0) close(fd_);
}

base::Result<void> UdpConnection::Send(std::string_view datagram) const {
  if (send(fd_, datagram.data(), datagram.size(), 0) < 0) {
    return base::Fail(fmt::format("write udp: {}", std::strerror(errno)));
  }
  return {};
}

}  // namespace net
