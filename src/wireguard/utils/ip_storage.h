#pragma once
// The user's split-tunnel selection, in memory only, under one reader-writer lock. A stored list is
// never changed in place: a setter installs a new one, and a reader keeps what it was handed.
#include <memory>
#include <string>
#include <vector>

namespace utils {

// A stored address list; null while no list has been stored (the watchdog never stores one).
using IPList = std::shared_ptr<const std::vector<std::string>>;

void SetActiveIPs(std::vector<std::string> ips);
void SetInactiveIPs(std::vector<std::string> ips);
// The mode exactly as sent; only "include" and "exclude" mean split tunnelling.
void SetSplitTunnelingOption(std::string option);

IPList GetActiveIPs();
std::string GetSplitTunnelingOption();

}  // namespace utils
