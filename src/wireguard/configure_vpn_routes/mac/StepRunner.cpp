#include "wireguard/configure_vpn_routes/mac/StepRunner.h"

#include "platform/base/GoFormat.h"
#include "platform/base/Log.h"
#include "wireguard/configure_vpn_routes/mac/RouteCommand.h"

namespace configure_vpn_routes {

base::Result<std::string> runCmd(const exec::Argv& argv) {
  const exec::Outcome o = exec::RunCapture(argv);
  std::string output = o.out + o.err;
  base::Logf("Running: {}, Output: {}", base::FormatList(argv), output);
  if (auto failure = RouteFailure(argv, o)) return base::Fail(*failure);
  return output;
}

}  // namespace configure_vpn_routes
