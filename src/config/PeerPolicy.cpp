#include "config/PeerPolicy.h"

#include "config/PeerCheck.h"

namespace config {

const base::Result<peer::Policy>& PeerPolicy() {
#ifdef NDEBUG
  constexpr bool developmentBuild = false;
#else
  constexpr bool developmentBuild = true;
#endif
  static const base::Result<peer::Policy> policy = peer::MakePolicy({.programs = PeerPrograms,
                                                                     .uid = PeerUid,
                                                                     .teamId = UITeamID,
                                                                     .bundleIds = UIBundleIDs,
                                                                     .certificate = UICertificate,
                                                                     .consoleUser = UIConsoleUser,
                                                                     .developmentBuild = developmentBuild});
  return policy;
}

}  // namespace config
