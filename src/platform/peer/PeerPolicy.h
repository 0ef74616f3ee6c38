#pragma once
// What the process behind a connection to a root program must be: the policy the peer checks
// apply, made from settings that the programs hand in (the platform layer knows no product setting).
#include <sys/types.h>

#include <cstdint>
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

// The settings a policy is made from, as the programs' build has them.
struct Settings {
  std::string_view programs;  // Linux: ';'-separated absolute paths
  std::string_view uid;       // Linux: decimal
  std::string_view teamId;    // macOS: the UI's signing team, bundle identifiers, certificate kind
  std::string_view bundleIds;
  std::string_view certificate;
  bool consoleUser = false;
  bool developmentBuild = false;
};

// A Linux twin's policy from ';'-separated absolute program paths and a decimal uid.
base::Result<Policy> ProgramPolicy(std::string_view programs, std::string_view uid);

// The desktop UI's designated requirement: Apple's anchor, the signing certificate's kind
// ("developer-id"; "development" only in a development build), the team identifier and one of the
// ';'-separated bundle identifiers. Never a code hash: every release of the UI must pass.
base::Result<std::string> UiRequirement(std::string_view certificate, std::string_view teamId,
                                        std::string_view bundleIds, bool developmentBuild);

// What the Security framework tells of a running program's code (macOS), for CodeRefusal.
struct CodeFacts {
  std::uint32_t status = 0;               // its dynamic status: the kSecCodeStatus bits
  std::uint32_t signatureFlags = 0;       // its signature's kSecCodeSignature bits
  std::vector<std::string> entitlements;  // the entitlements it holds set to true
};

// The bits CodeRefusal reads, with the values of Apple's CSCommon.h (the Mac file checks them).
namespace code {
inline constexpr std::uint32_t kStatusValid = 0x1, kStatusDebugged = 0x10000000, kSignatureRuntime = 0x10000;
}  // namespace code

// Why code that satisfies the UI's requirement may still not be what its signature says: it is not
// valid now or is being debugged, lacks the hardened runtime, or holds an entitlement that lets
// other code be loaded into it or written into it. Empty when none of these holds.
std::string CodeRefusal(const CodeFacts& facts);

// The platform's policy from the settings, or what is wrong with them (a program that checks its
// callers does not start then).
base::Result<Policy> MakePolicy(const Settings& settings);

}  // namespace peer
