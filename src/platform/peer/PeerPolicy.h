#pragma once
// What the process behind a control connection must be: the policy the peer check applies, made
// from the build's settings (config/PeerCheck.h).
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Error.h"

namespace peer {

struct Policy {
  // Linux twin: the peer runs one of these executables (compared by device and inode) as this uid.
  std::vector<std::string> programs;
  uid_t uid = 0;
  // macOS: the designated requirement the peer's code must satisfy, and whether the peer must run
  // as the user at the console.
  std::string requirement;
  bool consoleUser = false;
};

// A Linux twin's policy from ';'-separated absolute program paths and a decimal uid.
base::Result<Policy> ProgramPolicy(std::string_view programs, std::string_view uid);

// The desktop UI's designated requirement: Apple's anchor, the signing certificate's kind
// ("developer-id"; "development" only in a development build), the team identifier and one of the
// ';'-separated bundle identifiers. Never a code hash: every release of the UI must pass.
base::Result<std::string> UiRequirement(std::string_view certificate, std::string_view teamId,
                                        std::string_view bundleIds, bool developmentBuild);

// The policy of this build's settings, or what is wrong with them (the service does not start
// then). Made once, by the platform's file.
const base::Result<Policy>& ConfiguredPolicy();

}  // namespace peer
