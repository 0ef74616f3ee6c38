#pragma once
// The local control endpoint of the user interface: ws://127.0.0.1:9098/ws.
#include <boost/asio/io_context.hpp>
#include <memory>
#include <mutex>

namespace webSocket {

// Serves for the life of the process. Returns only when it cannot listen at the start, after logging
// why; a later failure of the listener or of the I/O loop is logged and served through (see Listener).
void StartWebSocketServer();

// The I/O context the listener and the HTTP side of each connection run on, on the server's thread.
boost::asio::io_context& ServerIo();

// Held by a read loop while one command runs: commands of all connections run one at a time.
extern std::timed_mutex CommandMutex;

class Connection;
// Runs one upgraded connection: its statistics writer and its read loop, each on a thread of its own.
void ServeConnection(std::shared_ptr<Connection> connection);

}  // namespace webSocket
