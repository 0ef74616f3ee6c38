#pragma once
#include <functional>
#include <string_view>

#include "platform/base/Error.h"

namespace webSocket {

// Sends one reply text frame on the connection the message came from.
using ReplySink = std::function<base::Result<void>(std::string_view text)>;
// Asked right before a command that changes the service's settings or the host: whether the
// connection's peer is still the process that was checked. False: the command is not run (the
// connection has been closed). Empty: no peer to confirm.
using PeerConfirm = std::function<bool()>;

// Decodes one control message and carries its command out; replies go to `reply`.
// Runs on the connection's read thread under CommandMutex and returns when the command is done.
void HandleWebSocketMessage(const ReplySink& reply, std::string_view message, const PeerConfirm& confirmPeer = {});

}  // namespace webSocket
