#include "logs/FallbackIdentifier.h"

#include <unistd.h>

#include <chrono>
#include <fmt/format.h>

#include "platform/base/Log.h"
#include "platform/net/Interfaces.h"

namespace logs {

std::string getMACAddress() {
  const auto interfaces = net::ListInterfaces();
  if (!interfaces) {
    base::Log("Error getting network interfaces: " + interfaces.error().Message());
    return "";
  }
  for (const auto& i : *interfaces) {
    if (!i.hardwareAddress.empty()) return net::FormatHardwareAddress(i.hardwareAddress);
  }
  return "";
}

std::string getFallbackIdentifier() {
  if (std::string mac = getMACAddress(); !mac.empty()) return mac;
  // 255 bytes is POSIX's least bound on a host name, and the bound on Linux and the Mac alike.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') return name;
  return generateTimestampID();
}

std::string generateTimestampID() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return fmt::format("fallback_{}", std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

}  // namespace logs
