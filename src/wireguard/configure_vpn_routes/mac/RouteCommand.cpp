#include "wireguard/configure_vpn_routes/mac/RouteCommand.h"

#include <algorithm>
#include <sstream>

#include "platform/base/TrimSpace.h"

namespace configure_vpn_routes {
namespace {

constexpr std::string_view kRefusalPrefix = "route: writing to routing socket: ";

bool Contains(const base::Error& e, std::string_view text) { return e.Message().find(text) != std::string::npos; }

// The same command with its "add default" made a "change default"; nothing for any other command.
std::optional<exec::Argv> DefaultChange(const exec::Argv& argv) {
  const auto add = std::find(argv.begin(), argv.end(), "add");
  if (add == argv.end() || add + 1 == argv.end() || *(add + 1) != "default") return std::nullopt;
  exec::Argv change = argv;
  change[static_cast<std::size_t>(add - argv.begin())] = "change";
  return change;
}

}  // namespace

std::optional<std::string> RouteRefusal(std::string_view output) {
  std::istringstream lines{std::string(output)};
  for (std::string line; std::getline(lines, line);) {
    const std::string_view trimmed = base::TrimSpace(line);
    if (trimmed.starts_with(kRefusalPrefix)) return std::string(base::TrimSpace(trimmed.substr(kRefusalPrefix.size())));
  }
  return std::nullopt;
}

bool IsRouteChange(const exec::Argv& argv) {
  std::size_t at = 0;
  if (!argv.empty() && argv[0] == "sudo") {
    at = 1;
    while (at < argv.size() && argv[at].starts_with('-')) ++at;
  }
  if (at >= argv.size() || argv[at] != "route") return false;
  for (std::size_t i = at + 1; i < argv.size(); ++i) {
    if (argv[i].starts_with('-')) continue;  // -n, -q
    return argv[i] == "add" || argv[i] == "delete" || argv[i] == "change";
  }
  return false;
}

std::optional<base::Error> RouteFailure(const exec::Argv& argv, const exec::Outcome& outcome) {
  if (outcome.failure) return outcome.failure;
  if (!IsRouteChange(argv)) return std::nullopt;
  const auto reason = RouteRefusal(outcome.err + outcome.out);
  if (!reason) return std::nullopt;
  // The step's own line ends with the reason and says which route it was.
  std::istringstream lines{outcome.out};
  for (std::string line; std::getline(lines, line);) {
    const std::string_view trimmed = base::TrimSpace(line);
    if (trimmed.ends_with(": " + *reason)) return base::Error(std::string(trimmed));
  }
  return base::Error(std::string(kRefusalPrefix) + *reason);
}

base::Result<std::string> RunRoute(const exec::Argv& argv, const RunLog& log) {
  const exec::Outcome o = exec::RunCapture(argv);
  std::string output = o.out + o.err;
  if (log) log(argv, output);
  auto failure = RouteFailure(argv, o);
  if (!failure) return output;
  if (auto change = DefaultChange(argv); change && FileExists(*failure)) return RunRoute(*change, log);
  return base::Fail(*failure);
}

bool NotInTable(const base::Error& e) { return Contains(e, "not in table"); }
bool FileExists(const base::Error& e) { return Contains(e, "File exists"); }

}  // namespace configure_vpn_routes
