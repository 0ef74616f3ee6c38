#include "wireguard/utils/HostState.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/base/ErrnoText.h"
#include "platform/base/Log.h"
#include "platform/base/WholeFile.h"
#include "wireguard/utils/EnsureConfigDir.h"
#include "wireguard/utils/RecordLock.h"
#include "wireguard/utils/ServiceIdentity.h"

namespace utils {
namespace {

// Every member of the connection, by its name in the file.
constexpr std::pair<const char*, std::string ConnectionRecord::*> kConnectionTexts[] = {
    {"state", &ConnectionRecord::state},
    {"uid", &ConnectionRecord::uid},
    {"jwtToken", &ConnectionRecord::jwtToken},
    {"peerService", &ConnectionRecord::peerService},
    {"publicKey", &ConnectionRecord::publicKey},
    {"podName", &ConnectionRecord::podName},
    {"serverAddress", &ConnectionRecord::serverAddress},
    {"tunnel", &ConnectionRecord::tunnel},
    {"gateway", &ConnectionRecord::gateway},
    {"gatewayInterface", &ConnectionRecord::gatewayInterface},
    {"tunnelHalves", &ConnectionRecord::tunnelHalves},
    {"bootId", &ConnectionRecord::bootId},
    {"processStart", &ConnectionRecord::processStart},
};

constexpr std::pair<const char*, std::string PendingRemoval::*> kRemovalTexts[] = {
    {"peerService", &PendingRemoval::peerService}, {"publicKey", &PendingRemoval::publicKey},
    {"podName", &PendingRemoval::podName},         {"uid", &PendingRemoval::uid},
    {"jwtToken", &PendingRemoval::jwtToken},
};

nlohmann::json ToJson(const HostState& state) {
  nlohmann::json services = nlohmann::json::array();
  for (const auto& s : state.services) {
    nlohmann::json entry{{"name", s.name}};
    if (s.dnsHad) {
      entry["dnsHad"] = *s.dnsHad;
      entry["dnsSet"] = s.dnsSet;
    }
    if (s.ipv6Had) {
      entry["ipv6Had"] = {{"mode", s.ipv6Had->mode}, {"address", s.ipv6Had->address},
                          {"prefixLength", s.ipv6Had->prefixLength}, {"router", s.ipv6Had->router}};
    }
    services.push_back(std::move(entry));
  }
  nlohmann::json routes = nlohmann::json::array();
  for (const auto& r : state.excludeRoutes) routes.push_back({{"address", r.address}, {"gateway", r.gateway}});
  nlohmann::json out{{"services", std::move(services)}, {"excludeRoutes", std::move(routes)}};
  if (!state.pendingRemovals.empty()) {
    nlohmann::json removals = nlohmann::json::array();
    for (const auto& removal : state.pendingRemovals) {
      nlohmann::json entry = nlohmann::json::object();
      for (const auto& [name, member] : kRemovalTexts) entry[name] = removal.*member;
      removals.push_back(std::move(entry));
    }
    out["pendingRemovals"] = std::move(removals);
  }
  if (state.connection) {
    nlohmann::json connection{{"pid", state.connection->pid}};
    for (const auto& [name, member] : kConnectionTexts) connection[name] = (*state.connection).*member;
    out["connection"] = std::move(connection);
  }
  return out;
}

HostState FromJson(const nlohmann::json& j) {
  HostState state;
  for (const auto& entry : j.value("services", nlohmann::json::array())) {
    RecordedService s{.name = entry.at("name").get<std::string>()};
    if (entry.contains("dnsHad")) {
      s.dnsHad = entry.at("dnsHad").get<std::vector<std::string>>();
      s.dnsSet = entry.value("dnsSet", std::vector<std::string>{});
    }
    if (entry.contains("ipv6Had")) {
      const auto& had = entry.at("ipv6Had");
      s.ipv6Had = IPv6Setting{had.at("mode").get<std::string>(), had.value("address", ""),
                              had.value("prefixLength", ""), had.value("router", "")};
    }
    state.services.push_back(std::move(s));
  }
  for (const auto& r : j.value("excludeRoutes", nlohmann::json::array())) {
    state.excludeRoutes.push_back({r.at("address").get<std::string>(), r.at("gateway").get<std::string>()});
  }
  for (const auto& entry : j.value("pendingRemovals", nlohmann::json::array())) {
    PendingRemoval removal;
    for (const auto& [name, member] : kRemovalTexts) removal.*member = entry.value(name, "");
    state.pendingRemovals.push_back(std::move(removal));
  }
  if (j.contains("connection")) {
    const auto& entry = j.at("connection");
    ConnectionRecord connection{.pid = entry.at("pid").get<std::int64_t>()};
    for (const auto& [name, member] : kConnectionTexts) connection.*member = entry.value(name, "");
    state.connection = std::move(connection);
  }
  return state;
}

// Keeps an unreadable record for a person to look at, out of every program's way.
void MoveAside(const std::filesystem::path& path) {
  const std::filesystem::path aside = fmt::format("{}.unreadable-{}", path.string(), std::time(nullptr));
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    base::Logf("host state {} does not parse and could not be moved aside: {}", path.string(), base::ErrnoText(errno));
    return;
  }
  base::Logf("host state {} does not parse: moved aside to {}", path.string(), aside.string());
}

enum class Unreadable { kMoveAside, kFail };

base::Result<HostState> Load(const std::filesystem::path& path, Unreadable unreadable = Unreadable::kMoveAside) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return HostState{};
    return base::Fail(fmt::format("open {}: {}", path.string(), base::ErrnoText(errno)));
  }
  std::string content;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) content.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  try {
    return FromJson(nlohmann::json::parse(content));
  } catch (const nlohmann::json::exception&) {
    // The parser's message quotes the record, token and all.
    if (unreadable == Unreadable::kFail) return base::Fail(fmt::format("host state {} does not parse", path.string()));
    MoveAside(path);
    return HostState{};
  }
}

base::Result<void> Save(const std::filesystem::path& path, const HostState& state) {
  if (state.Empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return base::Fail(fmt::format("remove {}: {}", path.string(), base::ErrnoText(errno)));
    }
    return {};
  }
  return base::ReplaceFile(path, ToJson(state).dump(2) + "\n");
}

}  // namespace

bool HostState::Empty() const {
  return !connection && excludeRoutes.empty() && pendingRemovals.empty() &&
         std::all_of(services.begin(), services.end(), [](const auto& s) { return !s.dnsHad && !s.ipv6Had; });
}

RecordedService* HostState::Service(const std::string& name) {
  auto found = std::find_if(services.begin(), services.end(), [&](const auto& s) { return s.name == name; });
  if (found != services.end()) return &*found;
  services.push_back({.name = name});
  return &services.back();
}

std::filesystem::path HostStatePath(const std::filesystem::path& configDir) { return configDir / "host-state.json"; }

base::Result<HostState> LoadHostState() {
  auto dir = EnsureConfigDir();
  if (!dir) return base::Fail(dir.error());
  auto lock = RecordLock::TakeIn(*dir);
  if (!lock) return base::Fail(lock.error());
  return Load(HostStatePath(*dir));
}

base::Result<HostState> PeekHostState() {
  auto dir = EnsureConfigDir();
  if (!dir) return base::Fail(dir.error());
  return Load(HostStatePath(*dir), Unreadable::kFail);
}

base::Result<void> ChangeHostState(const std::function<void(HostState&)>& change) {
  auto dir = EnsureConfigDir();
  if (!dir) return base::Fail(dir.error());
  const std::filesystem::path path = HostStatePath(*dir);
  auto lock = RecordLock::TakeIn(*dir);
  if (!lock) return base::Fail(lock.error());
  auto state = Load(path);
  if (!state) return base::Fail(state.error());
  change(*state);
  std::erase_if(state->services, [](const auto& s) { return !s.dnsHad && !s.ipv6Had; });
  return Save(path, *state);
}

base::Result<void> ChangeConnection(const std::function<void(ConnectionRecord&)>& change) {
  return ChangeHostState([&](HostState& state) {
    if (!state.connection) state.connection = ConnectionOfThisProcess();
    change(*state.connection);
  });
}

bool RecordConnection(const std::function<void(ConnectionRecord&)>& change) {
  if (auto recorded = ChangeConnection(change); !recorded) {
    base::Logf("host state not updated: {}", recorded.error().Message());
    return false;
  }
  return true;
}

void DropConnection() {
  if (auto dropped = ChangeHostState([](HostState& state) { state.connection.reset(); }); !dropped) {
    base::Logf("host state not updated: {}", dropped.error().Message());
  }
}

std::optional<base::Result<void>> GiveBackRecorded(const RecordedAspect& aspect) {
  auto state = LoadHostState();
  if (!state) {
    base::Logf("host state not read: {}", state.error().Message());
    return std::nullopt;
  }
  std::optional<base::Result<void>> outcome;
  std::vector<std::string> done;
  for (const auto& recorded : state->services) {
    if (!aspect.held(recorded)) continue;
    if (!outcome) outcome.emplace();
    if (auto given = aspect.giveBack(recorded)) {
      done.push_back(recorded.name);
    } else if (*outcome) {
      *outcome = base::Fail(given.error());
    }
  }
  if (!done.empty()) {
    auto dropped = ChangeHostState([&](HostState& s) {
      for (const auto& name : done) aspect.drop(*s.Service(name));
    });
    if (!dropped) base::Logf("host state not updated: {}", dropped.error().Message());
  }
  return outcome;
}

}  // namespace utils
