#pragma once
// Since macOS 13 a person can switch a daemon off under Login Items; launchd then refuses to
// bootstrap it and says only "Input/output error", so the refusal is named for what it is.
#include <string>

namespace launchd {

// Whether launchd's database of disabled jobs in the system domain has LABEL switched off.
bool SwitchedOff(const std::string& label);

// The failure text for a job that launchd refused because it is switched off; CAUSE is launchctl's own.
std::string SwitchedOffText(const std::string& label, const std::string& cause);

}  // namespace launchd
