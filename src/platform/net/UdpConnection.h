#pragma once
// A UDP socket connected to one address, closed with the object.
#include <string_view>

#include "platform/base/Error.h"

namespace net {

class UdpConnection {
 public:
  // Resolves "host:port" ("[v6]:port" for IPv6 literals) afresh and connects a socket to the first
  // address that takes it. Fails with "dial udp: ..." texts.
  static base::Result<UdpConnection> Dial(std::string_view address);

  UdpConnection(UdpConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UdpConnection& operator=(UdpConnection&&) = delete;
  UdpConnection(const UdpConnection&) = delete;
  ~UdpConnection();

  // Sends the bytes as one datagram.
  base::Result<void> Send(std::string_view datagram) const;

 private:
  explicit UdpConnection(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace net
