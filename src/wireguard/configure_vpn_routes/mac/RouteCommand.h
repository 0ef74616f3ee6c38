#pragma once
// route(8) exits 0 when the kernel refuses an add, delete or change and says so only in text:
// "route: writing to routing socket: File exists" on standard error and the step's own line with the
// reason ("add net default: gateway 10.0.0.1: File exists") on standard output. A route change is
// therefore judged by its output, and a refusal is its error.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Error.h"
#include "platform/exec/Exec.h"

namespace configure_vpn_routes {

// The kernel's reason when the output reports a refused change ("File exists", "not in table",
// "Network is unreachable", ...); nothing when it reports none.
std::optional<std::string> RouteRefusal(std::string_view output);

// Whether argv changes the routing table: `route add|delete|change`, run directly or through sudo.
bool IsRouteChange(const exec::Argv& argv);

// The failure of a finished command: its own (exit status, time limit), else for a route change the
// refusal, named by the step's line as route printed it.
std::optional<base::Error> RouteFailure(const exec::Argv& argv, const exec::Outcome& outcome);

// Sees each command run, with its combined output.
using RunLog = std::function<void(const exec::Argv&, const std::string&)>;

// Runs a route command and judges it; the combined output on success. An add of the default that
// meets another default (configd re-adds its own whenever a network event touches the primary, and
// may do so in the middle of any sequence of ours) changes that one instead: whoever adds the default
// wants the default to be this one.
base::Result<std::string> RunRoute(const exec::Argv& argv, const RunLog& log = {});

// A delete of a route that is not there: what the delete wanted is the case.
bool NotInTable(const base::Error& e);
// An add of a route that is already there.
bool FileExists(const base::Error& e);

}  // namespace configure_vpn_routes
