#include "wireguard/default_gateway/mac/RoutingTable.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <optional>
#include <sstream>
#include <utility>

#include "platform/base/GoFormat.h"
#include "platform/exec/Exec.h"

namespace default_gateway {
namespace {

constexpr std::array<std::string_view, 4> kColumns = {"Destination", "Gateway", "Flags", "Netif"};

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Where each of kColumns stands among the header's words; nothing when one is missing.
std::optional<std::array<std::size_t, 4>> ColumnsOf(const std::vector<std::string>& header) {
  std::array<std::size_t, 4> at{};
  for (std::size_t c = 0; c < kColumns.size(); ++c) {
    const auto found = std::find(header.begin(), header.end(), kColumns[c]);
    if (found == header.end()) return std::nullopt;
    at[c] = static_cast<std::size_t>(found - header.begin());
  }
  return at;
}

base::Result<std::vector<DefaultRoute>> OnlyDefaults(base::Result<std::vector<RouteLine>> routes) {
  if (routes) return DefaultsAmong(std::move(*routes));
  return routes;
}

}  // namespace

bool DefaultRoute::Scoped() const { return flags.find('I') != std::string::npos; }

PppInterfaces CurrentPppInterfaces() {
  auto services = utils::EnabledServiceOrder();
  return services ? PppInterfacesOf(*services) : PppInterfaces::kVpn;
}

bool IsVpnInterface(std::string_view interfaceName, PppInterfaces ppp) {
  return interfaceName.starts_with("utun") || interfaceName.starts_with("ipsec") ||
         (interfaceName.starts_with("ppp") && ppp == PppInterfaces::kVpn);
}

bool DefaultRoute::Physical(PppInterfaces ppp) const {
  in_addr address{};
  return flags.find('G') != std::string::npos && inet_pton(AF_INET, gateway.c_str(), &address) == 1 &&
         !IsVpnInterface(interfaceName, ppp) && !interfaceName.starts_with("bridge");
}

const DefaultRoute* PrimaryDefault(const std::vector<DefaultRoute>& routes) {
  const auto primary = std::ranges::find_if(routes, [](const DefaultRoute& r) { return !r.Scoped(); });
  return primary == routes.end() ? nullptr : &*primary;
}

std::vector<DefaultRoute> DefaultsAmong(std::vector<RouteLine> routes) {
  std::erase_if(routes, [](const RouteLine& r) { return r.destination != "default"; });
  return routes;
}

base::Result<std::vector<RouteLine>> ParseRoutes(std::string_view netstatOutput) {
  std::istringstream lines{std::string(netstatOutput)};
  std::optional<std::array<std::size_t, 4>> columns;
  std::vector<DefaultRoute> routes;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Internet6")) break;  // only the IPv4 table
    const std::vector<std::string> words = Words(line);
    if (words.empty()) continue;
    if (words.front() == kColumns.front()) {
      columns = ColumnsOf(words);
      continue;
    }
    if (!columns || words.size() <= std::ranges::max(*columns)) continue;
    routes.push_back({.gateway = words[(*columns)[1]], .flags = words[(*columns)[2]],
                      .interfaceName = words[(*columns)[3]], .destination = words[(*columns)[0]]});
  }
  if (!columns) return base::Fail(fmt::format("no routing table header in netstat output: {}", base::Quote(std::string(netstatOutput))));
  return routes;
}

base::Result<std::vector<DefaultRoute>> ParseDefaultRoutes(std::string_view netstatOutput) {
  return OnlyDefaults(ParseRoutes(netstatOutput));
}

base::Result<std::vector<RouteLine>> Routes() {
  auto out = exec::Output({"netstat", "-rn", "-f", "inet"});
  if (!out) return base::Fail(base::Error::Wrap("failed to read the routing table: ", out.error()));
  return ParseRoutes(*out);
}

base::Result<std::vector<DefaultRoute>> DefaultRoutes() { return OnlyDefaults(Routes()); }

}  // namespace default_gateway
