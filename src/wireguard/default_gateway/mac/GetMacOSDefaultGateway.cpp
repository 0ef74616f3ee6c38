#include "wireguard/default_gateway/mac/GetMacOSDefaultGateway.h"

#include <sstream>

#include "platform/base/Log.h"
#include "platform/exec/Exec.h"

namespace default_gateway {

base::Result<std::string> GetMacOSDefaultGateway() {
  auto out = exec::Output({"route", "-n", "get", "default"});
  if (!out) return base::Fail(out.error());
  base::Log("Route command output: \n" + *out);

  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("gateway:") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string label, gateway;
    if (fields >> label >> gateway) return gateway;
  }
  return base::Fail("default gateway not found");
}

}  // namespace default_gateway
