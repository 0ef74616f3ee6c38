#include "wireguard/utils/HostState.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fmt/format.h>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/base/ErrnoText.h"
#include "platform/base/Log.h"
#include "wireguard/utils/EnsureConfigDir.h"

namespace utils {
namespace {

std::mutex recordMutex;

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
  return {{"services", std::move(services)}, {"excludeRoutes", std::move(routes)}};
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
  return state;
}

base::Result<HostState> Load(const std::filesystem::path& path) {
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
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(fmt::format("unreadable host state {}: {}", path.string(), e.what()));
  }
}

base::Result<void> Save(const std::filesystem::path& path, const HostState& state) {
  if (state.Empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return base::Fail(fmt::format("remove {}: {}", path.string(), base::ErrnoText(errno)));
    }
    return {};
  }
  const std::filesystem::path temporary = path.string() + ".tmp";
  if (auto written = WriteKeyFile(temporary, ToJson(state).dump(2) + "\n"); !written) return written;
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    return base::Fail(fmt::format("rename {}: {}", temporary.string(), base::ErrnoText(errno)));
  }
  return {};
}

}  // namespace

bool HostState::Empty() const {
  return excludeRoutes.empty() &&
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
  std::lock_guard lock(recordMutex);
  return Load(HostStatePath(*dir));
}

base::Result<void> ChangeHostState(const std::function<void(HostState&)>& change) {
  auto dir = EnsureConfigDir();
  if (!dir) return base::Fail(dir.error());
  const std::filesystem::path path = HostStatePath(*dir);
  std::lock_guard lock(recordMutex);
  auto state = Load(path);
  if (!state) return base::Fail(state.error());
  change(*state);
  std::erase_if(state->services, [](const auto& s) { return !s.dnsHad && !s.ipv6Had; });
  return Save(path, *state);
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
