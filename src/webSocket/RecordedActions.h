#pragma once
// Stand-ins for the commands that end the process or act on the host and the network ("exit",
// "connect-wireguard", "set-selected-server", "disconnect-wireguard", "ping-servers"), built only
// into the dispatcher variant of the fuzz targets (ORVO_FUZZ_ACTIONS). They record the message and
// do nothing else, so any input can be thrown at the dispatcher without creating devices, running
// host commands, probing servers or ending the process.
#include <vector>

#include "webSocket/WebSocketMessage.h"

namespace webSocket {

void RecordAction(const WebSocketMessage& msg);

// The messages recorded since the last call, oldest first.
std::vector<WebSocketMessage> TakeRecordedActions();

}  // namespace webSocket
