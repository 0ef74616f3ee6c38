#pragma once
// orvo-helper: one command per connection on a Unix-domain socket that every local user may open.
#include <string>

#include "platform/base/Error.h"
#include "platform/peer/PeerPolicy.h"

namespace unixHelper {

inline constexpr const char* socketPath = "/var/run/orvo-helper.sock";

// Replaces whatever lies at path with a fresh listening socket open to every local user.
// Returns the listening descriptor (close-on-exec).
base::Result<int> Listen(const std::string& path);

// Serves one accepted connection: one read of at most 512 bytes taken as the command, one reply,
// then the connection is closed. With a policy, a caller the peer check refuses gets a one-line
// refusal and nothing is done.
void handleConnection(int connection, const peer::Policy* policy);

// The program: listens on socketPath and serves each connection on a thread of its own until the
// process is killed. Returns 1 when the socket cannot be made or the build's peer settings are
// invalid.
int Main();

}  // namespace unixHelper
