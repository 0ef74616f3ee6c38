#pragma once
// Beside the default route the tunnel holds the internet in halves: 0.0.0.0/1 and 128.0.0.0/1, and
// ::/1 and 8000::/1. The Mac's configd deletes and re-adds the unscoped default whenever a network
// event touches the primary service (a DHCP renewal, a link change), and the kernel deletes an
// unscoped default by destination alone, so the tunnel's default can go at any moment; the longer
// halves win over any default and keep every packet in the tunnel until it is taken back. The IPv6
// halves hold a network that comes up with IPv6 before it is switched off: the device has no IPv6
// peer, so those packets go nowhere.
#include <string>
#include <vector>

#include "platform/exec/Exec.h"

namespace configure_vpn_routes {

std::vector<exec::Argv> AddTunnelHalvesSteps(const std::string& tunnel);
std::vector<exec::Argv> DeleteTunnelHalvesSteps();

// Records that the halves are made through `tunnel` (before they are), or that none are (empty,
// after they are gone), so that every clean-up knows to remove them.
bool RecordTunnelHalves(const std::string& tunnel);
bool TunnelHalvesRecorded();

}  // namespace configure_vpn_routes
