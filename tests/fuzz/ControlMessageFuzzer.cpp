// libFuzzer target: any bytes as the payload of one WebSocket data frame (text and binary frames
// reach the dispatcher alike), through the command dispatcher. It is the recorded-actions build of
// the dispatcher: "exit", "connect-wireguard", "set-selected-server", "disconnect-wireguard" and
// "ping-servers" only record their message. Settings carry over from one input to the next, as
// they do from one message to the next in the service. Checked on every input:
//  - a message whose outer record does not decode gets no reply, records no action and changes no
//    setting, server list or split-tunnel selection;
//  - a message naming one of the five actions is recorded once, exactly as decoded; no other is;
//  - a message gets at most one reply.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Log.h"
#include "platform/json/Json.h"
#include "webSocket/HandleWebSocketMessage.h"
#include "webSocket/RecordedActions.h"
#include "webSocket/WebSocketMessage.h"
#include "wireguard/State.h"
#include "wireguard/utils/Settings.h"
#include "wireguard/utils/ip_storage.h"

namespace {

constexpr std::array<std::string_view, 5> kRecordedActions = {"exit", "connect-wireguard", "set-selected-server",
                                                              "disconnect-wireguard", "ping-servers"};

// Everything a command may store.
struct Snapshot {
  utils::ConnectionSettings settings;
  std::vector<utils::Server> serverList;
  std::vector<std::string> serverURLs;
  std::string fastestServer;
  // Compared by identity: every write to the store installs a new list, even an equal one.
  utils::IPList activeIPs;
  std::string splitTunnelingOption;

  bool operator==(const Snapshot&) const = default;
};

Snapshot Take() {
  Snapshot s;
  {
    std::lock_guard lock(utils::SettingsMutex);
    s.settings = utils::WGServerConfig;
    s.serverList = wireguard::ServerList;
    s.serverURLs = wireguard::ServerURLs;
    s.fastestServer = wireguard::FastestServer;
  }
  s.activeIPs = utils::GetActiveIPs();
  s.splitTunnelingOption = utils::GetSplitTunnelingOption();
  return s;
}

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "control message property violated: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Millions of log lines would only slow the run; remote events stay on this machine.
  static std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink != nullptr) base::SetLogOutput(sink);
  unsetenv("GREY_LOGS_SERVER_URL");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  const Snapshot before = Take();
  int replies = 0;
  webSocket::HandleWebSocketMessage(
      [&replies](std::string_view) -> base::Result<void> {
        ++replies;
        return {};
      },
      payload);
  const auto recorded = webSocket::TakeRecordedActions();
  Require(replies <= 1, "more than one reply to one message");

  const auto decoded = json::Decode<webSocket::WebSocketMessage>(payload);
  if (!decoded) {
    Require(replies == 0, "reply to a message that does not decode");
    Require(recorded.empty(), "action recorded for a message that does not decode");
    Require(Take() == before, "a message that does not decode changed a setting");
    return 0;
  }
  if (std::ranges::find(kRecordedActions, decoded->Name) != kRecordedActions.end()) {
    Require(recorded.size() == 1 && recorded.front() == *decoded, "action not recorded exactly as decoded");
  } else {
    Require(recorded.empty(), "action recorded for a command that is not one");
  }
  return 0;
}
