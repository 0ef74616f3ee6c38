#pragma once
// The desktop UI's side of orvo-helper's socket: one command, one reply.
#include <string>

namespace testsupport {

inline constexpr const char* kHelperSocket = "/var/run/orvo-helper.sock";

// True once something accepts connections on the helper's socket (waiting up to 10 s).
bool WaitForHelper();

// Writes the command in one write and returns everything the helper sends until it closes the
// connection ("" when it cannot connect).
std::string HelperCommand(const std::string& command);

}  // namespace testsupport
