#pragma once
#include <string_view>

namespace webSocket {

class Connection;

// Decodes one control message and carries its command out; replies go to the same connection.
// Runs on the connection's read thread under CommandMutex and returns when the command is done.
void HandleWebSocketMessage(Connection& conn, std::string_view message);

}  // namespace webSocket
