#pragma once
// The record of what the host had before the product changed it and of the connection that changed
// it: per network service its DNS servers and IPv6 setting as they were before the first change
// (with what the product set, so a later restore can tell whether the user has changed the service
// since), the exclude routes that split tunnelling made, and everything a clean-up needs to undo a
// connection. One root-only file, "host-state.json" in the configuration directory, shared by the
// service and the watchdog under the record lock: the watchdog acts on it alone, so a crash at any
// moment is given back by the next clean-up. A service value once recorded is never recorded over;
// only giving it back drops it.
#include <cstdint>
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

// A connection of the service, recorded before each change it makes: before the peer is added,
// before the first host change, before each re-route of a network switch. Gone once a disconnect
// or a clean-up has undone it: no connection recorded means disconnected.
struct ConnectionRecord {
  static constexpr const char* kConnecting = "connecting";
  static constexpr const char* kConnected = "connected";

  std::string state;
  std::int64_t pid = 0;        // the service process that made it
  std::string uid;             // the peer's UID at the server
  std::string jwtToken;        // the peer service's authorisation
  std::string peerService;     // the peer service base
  std::string publicKey;       // the peer to remove
  std::string podName;
  std::string serverAddress;   // the server's IPv4 address: its host route
  std::string tunnel;          // the utun interface
  std::string gateway;         // the physical default route's gateway and interface
  std::string gatewayInterface;
  std::string tunnelHalves;    // the tunnel whose halves of the internet are made, once recorded
  std::string bootId;          // the boot the service made it in: routes and utuns die with a boot
  std::string processStart;    // the service process's identity beyond its PID (PIDs are reused)
};

// A peer that may still be registered at a server: kept until the server has settled its removal
// (removed, unknown, or refused for good), whatever else of the connection is given back.
struct PendingRemoval {
  std::string peerService;
  std::string publicKey;
  std::string podName;
  std::string uid;
  std::string jwtToken;

  bool operator==(const PendingRemoval&) const = default;
};

struct HostState {
  std::vector<RecordedService> services;
  std::vector<ExcludeRoute> excludeRoutes;
  std::optional<ConnectionRecord> connection;
  std::vector<PendingRemoval> pendingRemovals;

  bool Empty() const;
  RecordedService* Service(const std::string& name);
};

std::filesystem::path HostStatePath(const std::filesystem::path& configDir);

// The record in the configuration directory, read under the record lock; an empty one when there is
// no file. A record that does not parse is moved aside (a log line says so, quoting none of it: it
// holds a token) and taken as empty, so the give-back goes on with what is known.
base::Result<HostState> LoadHostState();

// The record as it is on disk, read without the lock (every write replaces the file whole), for a
// reader that must not wait for a clean-up under way. Fails when the file does not parse.
base::Result<HostState> PeekHostState();

// Changes the record under the record lock and writes it whole (base::ReplaceFile, then the
// directory synced); a change that leaves nothing in it removes the file.
base::Result<void> ChangeHostState(const std::function<void(HostState&)>& change);

// Changes the connection, made for this process when none is recorded.
base::Result<void> ChangeConnection(const std::function<void(ConnectionRecord&)>& change);

// ChangeConnection, with a failure logged: false when the change is not on disk.
bool RecordConnection(const std::function<void(ConnectionRecord&)>& change);
// Drops the connection, for callers that go on whatever happens: a failure is logged (the watchdog
// then undoes what is recorded).
void DropConnection();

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
