#include "watchdog/Endpoint.h"

#include <cstdlib>
#include <cstdio>
#include <fmt/format.h>

#include "platform/base/Log.h"
#include "watchdog/InputData.h"
#include "watchdog/Lifecycle.h"
#include "watchdog/RequestGuard.h"
#include "watchdog/Settings.h"
#include "wireguard/utils/WatchdogSecret.h"

namespace watchdog {
namespace {

constexpr const char* kListenAddress = "127.0.0.1";

http::ServerReply Text(int status, std::string body) { return {.status = status, .body = std::move(body)}; }

[[noreturn]] void FailToStart(const base::Error& error) {
  base::Logf("Failed to start HTTP server: {}", error.Message());
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

http::ServerReply handleInput(const http::ServerRequest& request, std::string_view secret) {
  if (request.target.substr(0, request.target.find('?')) != "/input") return Text(404, "404 page not found\n");
  if (request.method != "POST") return Text(405, "Invalid request method\n");
  if (!FromClientService(request, secret)) return Text(403, "Forbidden\n");
  auto input = DecodeInput(request.body);
  if (!input) return Text(400, "Failed to parse input\n");

  base::Logf("[HTTP Server] Received input: Command={}, Args={}\n", input->Type, input->WgNodeServerUrl);
  if (input->Type == "stop") {
    base::Log("[Watchdog] Received stop command. Exiting...");
    http::ServerReply reply = Text(200, "Watchdog stopped successfully");
    reply.afterClose = [] { StopWatchdogAfterCleanup(); };
    return reply;
  }
  if (input->Type == "update") {
    base::Log("[Watchdog] Received update command.");
    ApplyUpdate(*input);
    return Text(200, "Watchdog updated successfully");
  }
  return Text(200, "Input processed successfully");
}

void startHTTPServer(int port) {
  // The secret lives as long as the process; handlers only read it.
  static std::string secret;
  base::Logf("[HTTP Server] Starting on port {}...\n", port);
  auto server = http::Server::Listen(kListenAddress, static_cast<unsigned short>(port),
                                     [](const http::ServerRequest& request) { return handleInput(request, secret); });
  if (!server) FailToStart(server.error());
  // Written once the port is ours, before the first request is answered: a secret written by an
  // instance that then failed to listen would make the client trust a file nobody checks.
  auto fresh = utils::WriteFreshWatchdogSecret();
  if (!fresh) FailToStart(fresh.error());
  secret = std::move(*fresh);
  (*server)->Serve();
  FailToStart(base::Error("server stopped"));
}

}  // namespace watchdog
