#include "wireguard/configure_vpn_routes/mac/StepRunner.h"

#include "platform/base/GoFormat.h"
#include "platform/base/Log.h"
#include "wireguard/configure_vpn_routes/mac/RouteCommand.h"

namespace configure_vpn_routes {

base::Result<std::string> runCmd(const exec::Argv& argv) {
  return RunRoute(argv, [](const exec::Argv& ran, const std::string& output) {
    base::Logf("Running: {}, Output: {}", base::FormatList(ran), output);
  });
}

}  // namespace configure_vpn_routes
