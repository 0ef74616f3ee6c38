#include "watchdog/Endpoint.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <thread>

#include "platform/base/Log.h"
#include "watchdog/InputData.h"
#include "watchdog/Lifecycle.h"
#include "watchdog/Monitor.h"
#include "watchdog/RequestGuard.h"
#include "watchdog/Settings.h"
#include "wireguard/utils/HostState.h"
#include "wireguard/utils/WatchdogSecret.h"

namespace watchdog {
namespace {

constexpr const char* kListenAddress = "127.0.0.1";
// Between tries to open the port: soon at first, then no more often than launchd would restart us.
constexpr std::chrono::seconds kFirstRetry{1};
constexpr std::chrono::seconds kLongestRetry{10};

http::ServerReply Text(int status, std::string body) { return {.status = status, .body = std::move(body)}; }

}  // namespace

http::ServerReply handleInput(const http::ServerRequest& request, std::string_view secret) {
  if (request.target.substr(0, request.target.find('?')) != "/input") return Text(404, "404 page not found\n");
  if (request.method != "POST") return Text(405, "Invalid request method\n");
  if (!FromClientService(request, secret)) return Text(403, "Forbidden\n");
  auto input = DecodeInput(request.body);
  if (!input) return Text(400, "Failed to parse input\n");

  base::Logf("[HTTP Server] Received input: Command={}, Args={}\n", input->Type, input->WgNodeServerUrl);
  if (input->Type == "stop") {
    // Only the end of the connection ends the watchdog: a stop from whoever holds a copy of the
    // secret while the record still holds a connection would leave it unguarded.
    // Read without the record lock: a clean-up under way holds it, and the stop is answered now.
    if (auto record = utils::PeekHostState(); !record || record->connection) {
      base::Log("[Watchdog] Stop refused: a connection is still recorded.");
      return Text(409, "Connection still recorded\n");
    }
    base::Log("[Watchdog] Received stop command. Exiting...");
    http::ServerReply reply = Text(200, "Watchdog stopped successfully");
    reply.afterClose = [] { StopWatchdogAfterCleanup(); };
    return reply;
  }
  if (input->Type == "update") {
    base::Log("[Watchdog] Received update command.");
    ApplyUpdate(*input);
    LookNow();
    return Text(200, "Watchdog updated successfully");
  }
  return Text(200, "Input processed successfully");
}

void startHTTPServer(int port) {
  // The secret lives as long as the process; handlers only read it.
  static std::string secret;
  base::Logf("[HTTP Server] Starting on port {}...\n", port);
  // A local process that holds the port must not keep crash recovery off: the PID is watched
  // meanwhile, and the port is tried again until it is ours.
  std::chrono::seconds retry = kFirstRetry;
  for (;;) {
    auto server = http::Server::Listen(kListenAddress, static_cast<unsigned short>(port),
                                       [](const http::ServerRequest& request) { return handleInput(request, secret); });
    // Written once the port is ours, before the first request is answered: a process that held the
    // port meanwhile has at most a secret nobody checks any more.
    base::Result<std::string> fresh = server ? utils::WriteFreshWatchdogSecret() : base::Fail(server.error());
    if (fresh) {
      secret = std::move(*fresh);
      (*server)->Serve();
      fresh = base::Fail("server stopped");
    }
    base::Logf("Failed to start HTTP server: {}", fresh.error().Message());
    base::Logf("[HTTP Server] Trying again in {}s; still watching the service.\n", retry.count());
    std::this_thread::sleep_for(retry);
    retry = std::min(retry * 2, kLongestRetry);
  }
}

}  // namespace watchdog
