#pragma once
// orvoctl's other door: one command on orvo-helper's socket, as the desktop UI sends it.
#include <string>

namespace orvoctl {

// Writes the command, prints the helper's reply as one line; 0 when a reply came, else 1.
int HelperCommand(const std::string& socketPath, const std::string& command);

}  // namespace orvoctl
