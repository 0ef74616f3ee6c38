#pragma once
#include <string>

#include "platform/base/Error.h"
#include "platform/exec/Exec.h"

namespace configure_vpn_routes {

// Runs one routing step and logs it with its combined output. The error of a step that ran and
// failed carries the exit status only, never the output.
base::Result<std::string> runCmd(const exec::Argv& argv);

}  // namespace configure_vpn_routes
