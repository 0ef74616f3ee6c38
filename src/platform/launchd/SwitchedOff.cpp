#include "platform/launchd/SwitchedOff.h"

#include <fmt/format.h>

#include <string_view>

#include "platform/exec/Exec.h"

namespace launchd {

// `launchctl print-disabled system` lists the job as `"LABEL" => disabled` (`=> true` before macOS 11).
bool SwitchedOff(const std::string& label) {
  const exec::Outcome listed = exec::RunCapture({"launchctl", "print-disabled", "system"});
  if (listed.failure) return false;
  const std::string entry = fmt::format("\"{}\" => ", label);
  for (std::size_t at = listed.out.find(entry); at != std::string::npos; at = listed.out.find(entry, at + 1)) {
    const std::string_view state = std::string_view(listed.out).substr(at + entry.size());
    if (state.starts_with("disabled") || state.starts_with("true")) return true;
  }
  return false;
}

std::string SwitchedOffText(const std::string& label, const std::string& cause) {
  return fmt::format("{} is switched off in System Settings > General > Login Items; allow it there ({})", label,
                     cause);
}

}  // namespace launchd
