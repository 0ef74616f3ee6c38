#pragma once
// A UDP socket on loopback that a test reads datagrams from.
#include <chrono>
#include <optional>
#include <string>

namespace testsupport {

class UdpListener {
 public:
  UdpListener();  // 127.0.0.1, a free port
  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  unsigned short Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The next datagram, whole, or nothing when none arrives in time.
  std::optional<std::string> Receive(std::chrono::milliseconds timeout = std::chrono::seconds(2)) const;

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

}  // namespace testsupport
