#pragma once
#include <functional>
#include <string_view>

#include "platform/base/Error.h"

namespace webSocket {

// Sends one reply text frame on the connection the message came from.
using ReplySink = std::function<base::Result<void>(std::string_view text)>;

// Decodes one control message and carries its command out; replies go to `reply`.
// Runs on the connection's read thread under CommandMutex and returns when the command is done.
void HandleWebSocketMessage(const ReplySink& reply, std::string_view message);

}  // namespace webSocket
