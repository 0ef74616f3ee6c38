#pragma once
// Serves a device's UAPI on <directory>/<interface>.sock, so that `wg show` and `wg set` work on
// it: "get=1" and "set=1" operations, several per connection, one connection at a time.
#include <memory>
#include <string>
#include <thread>

#include "platform/base/Error.h"
#include "platform/wg/Syscalls.h"

namespace wg {

class Device;

class UapiSocket {
 public:
  static base::Result<std::unique_ptr<UapiSocket>> Listen(const std::string& directory, const std::string& name,
                                                          Device& device);
  ~UapiSocket();
  UapiSocket(const UapiSocket&) = delete;
  UapiSocket& operator=(const UapiSocket&) = delete;

  // Stops serving and removes the socket file. Idempotent.
  void Close();

 private:
  UapiSocket(int listenFd, std::string path, Device& device);
  void Run();
  void Serve(int fd);

  int listenFd_;
  Waker waker_;
  std::string path_;
  Device& device_;
  std::thread thread_;
  bool closed_ = false;
};

}  // namespace wg
