#pragma once
// The record of what the host had before the product changed it: per network service its DNS
// servers and IPv6 setting as they were before the first change (with what the product set, so a
// later restore can tell whether the user has changed the service since), and the exclude routes
// that split tunnelling made. One root-only file, "host-state.json" in the configuration
// directory, shared by the service and the watchdog: a record left by a crash is given back by
// the next clean-up. A value once recorded is never recorded over; only giving it back drops it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"

namespace utils {

// A service's IPv6 setting, as networksetup's -getinfo shows it.
struct IPv6Setting {
  std::string mode;  // "automatic", "off", "linklocal" or "manual"
  std::string address, prefixLength, router;  // manual only

  bool operator==(const IPv6Setting&) const = default;
};

struct RecordedService {
  std::string name;
  std::optional<std::vector<std::string>> dnsHad;  // empty list: none set
  std::vector<std::string> dnsSet;                 // the product's last list
  std::optional<IPv6Setting> ipv6Had;              // the product only ever switches IPv6 off
};

struct ExcludeRoute {
  std::string address;
  std::string gateway;
};

struct HostState {
  std::vector<RecordedService> services;
  std::vector<ExcludeRoute> excludeRoutes;

  bool Empty() const;
  RecordedService* Service(const std::string& name);
};

std::filesystem::path HostStatePath(const std::filesystem::path& configDir);

// The record in the configuration directory; an empty one when there is no file.
base::Result<HostState> LoadHostState();

// Changes the record under the process's record lock (never held across a command) and writes it
// whole to a temporary file that is renamed over it (0600); a change that leaves nothing in it
// removes the file.
base::Result<void> ChangeHostState(const std::function<void(HostState&)>& change);

// One aspect of the recorded services (their DNS servers, their IPv6 setting).
struct RecordedAspect {
  std::function<bool(const RecordedService&)> held;                     // recorded for this service
  std::function<base::Result<void>(const RecordedService&)> giveBack;  // runs the commands
  std::function<void(RecordedService&)> drop;                           // forgets it
};

// Gives the aspect back on every service that holds it and drops it where that succeeded (a
// failure stays recorded for the next clean-up). Nothing when no service holds it (or the record
// cannot be read); otherwise the first failure, if any. No lock is held while giveBack runs.
std::optional<base::Result<void>> GiveBackRecorded(const RecordedAspect& aspect);

}  // namespace utils
