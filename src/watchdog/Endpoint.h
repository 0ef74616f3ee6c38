#pragma once
// The watchdog's control endpoint: POST "/input" on 127.0.0.1, through which the client service
// says that the host record changed ("update": look at it now) and ends the watchdog ("stop", obeyed
// once the record holds no connection; 409 before).
#include <string_view>

#include "platform/http/Server.h"

namespace watchdog {

inline constexpr int kEndpointPort = 8765;

// The reply to one request, checked in this order: path (404), method (405), the sender (403),
// decoding (400), then the command. A body over the cap got 413 before this. A "stop" reply ends the process once sent.
http::ServerReply handleInput(const http::ServerRequest& request, std::string_view secret);

// Opens the port, writes a fresh secret, then serves; never returns. When the port cannot be
// opened or the secret not written, it logs "Failed to start HTTP server: %v" and tries again after
// 1 s, 2 s, 4 s, then every 10 s, while the monitoring goes on.
[[noreturn]] void startHTTPServer(int port);

}  // namespace watchdog
