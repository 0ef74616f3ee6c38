#include "wireguard/default_gateway/mac/GetMacOSDefaultGateway.h"

#include <sstream>

#include "platform/base/Log.h"
#include "platform/exec/Exec.h"
#include "wireguard/default_gateway/mac/PhysicalRoute.h"

namespace default_gateway {
namespace {

// The second field of the first line that holds the label and has one; empty when none has.
std::string Field(const std::string& output, std::string_view label) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(label) == std::string::npos) continue;
    std::istringstream fields(line);
    std::string name, value;
    if (fields >> name >> value) return value;
  }
  return "";
}

}  // namespace

base::Result<std::string> GetMacOSDefaultGateway() {
  auto out = exec::Output({"route", "-n", "get", "default"});
  if (!out) return base::Fail(out.error());
  base::Log("Route command output: \n" + *out);

  const std::string gateway = Field(*out, "gateway:");
  const std::string interfaceName = Field(*out, "interface:");
  // A tunnel's default route has no gateway line; it is still named for what it is.
  if (gateway.empty() && !interfaceName.starts_with("utun")) return base::Fail("default gateway not found");
  if (auto physical = CheckPhysicalRoute(gateway, interfaceName); !physical) return base::Fail(physical.error());
  return gateway;
}

}  // namespace default_gateway
