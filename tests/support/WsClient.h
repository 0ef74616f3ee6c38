#pragma once
// A real WebSocket client for tests of the control channel.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace testsupport {

class WsClient {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    std::string port = "9098";
    std::string path = "/ws";
    std::optional<std::string> origin;
    // The socket's receive buffer in bytes, set before connecting; the system's default when unset.
    std::optional<int> receiveBuffer;
  };

  // Connects and upgrades; on refusal Status() holds the HTTP status and Connected() is false.
  explicit WsClient(Options options);
  WsClient();
  ~WsClient();

  bool Connected() const;
  unsigned Status() const;
  // The code of the server's close frame, once a read has met it (0 before or without one).
  unsigned CloseCode() const;
  std::string CloseReason() const;

  bool SendText(const std::string& text);
  bool SendBinary(const std::string& data);
  // The next frame, or nothing when none arrives in time or the connection ended.
  std::optional<std::string> Read(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Closing handshake, then the socket.
  void Close();
  // Drops the TCP connection without a closing handshake.
  void Abort();
  // The connection's socket, for a test that writes on it from another process.
  int NativeHandle();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Waits until something accepts TCP connections on 127.0.0.1:port.
bool WaitForListener(unsigned short port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Status code of a plain HTTP GET for path on 127.0.0.1:port (0 when no answer).
unsigned HttpGetStatus(unsigned short port, const std::string& path);

}  // namespace testsupport
