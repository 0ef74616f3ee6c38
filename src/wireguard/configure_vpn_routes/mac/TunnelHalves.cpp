#include "wireguard/configure_vpn_routes/mac/TunnelHalves.h"

#include "wireguard/utils/HostState.h"

namespace configure_vpn_routes {
namespace {

struct Half {
  const char* family;  // route's address family modifier
  const char* destination;
};
constexpr Half kHalves[] = {
    {"-net", "0.0.0.0/1"}, {"-net", "128.0.0.0/1"}, {"-inet6", "::/1"}, {"-inet6", "8000::/1"}};

}  // namespace

std::vector<exec::Argv> AddTunnelHalvesSteps(const std::string& tunnel) {
  std::vector<exec::Argv> steps;
  for (const Half& half : kHalves) {
    steps.push_back({"sudo", "route", "-n", "add", half.family, half.destination, "-interface", tunnel});
  }
  return steps;
}

std::vector<exec::Argv> DeleteTunnelHalvesSteps() {
  std::vector<exec::Argv> steps;
  for (const Half& half : kHalves) steps.push_back({"sudo", "route", "-n", "delete", half.family, half.destination});
  return steps;
}

bool RecordTunnelHalves(const std::string& tunnel) {
  return utils::RecordConnection([&](utils::ConnectionRecord& c) { c.tunnelHalves = tunnel; });
}

bool TunnelHalvesRecorded() {
  const auto record = utils::LoadHostState();
  return record && record->connection && !record->connection->tunnelHalves.empty();
}

}  // namespace configure_vpn_routes
