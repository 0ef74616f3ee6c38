#include "platform/peer/PeerPolicy.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace peer {
namespace {

// The items of a ';'-separated list, empty ones included (so that they are refused); none for "".
std::vector<std::string_view> Split(std::string_view list) {
  std::vector<std::string_view> items;
  if (list.empty()) return items;
  for (;;) {
    const auto end = list.find(';');
    items.push_back(list.substr(0, end));
    if (end == std::string_view::npos) return items;
    list.remove_prefix(end + 1);
  }
}

// Reverse-DNS letters only: the identifier goes into the requirement text between quotes.
bool ValidBundleId(std::string_view id) {
  return !id.empty() && std::isalnum(static_cast<unsigned char>(id.front())) &&
         std::ranges::all_of(id, [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; });
}

bool ValidTeamId(std::string_view team) {
  return team.size() == 10 &&
         std::ranges::all_of(team, [](unsigned char c) { return std::isupper(c) || std::isdigit(c); });
}

}  // namespace

base::Result<Policy> ProgramPolicy(std::string_view programs, std::string_view uid) {
  Policy policy;
  for (const auto program : Split(programs)) {
    if (!program.starts_with('/')) {
      return base::Fail(fmt::format("client program {:?} is not an absolute path", program));
    }
    policy.programs.emplace_back(program);
  }
  if (policy.programs.empty()) return base::Fail("no client program is set");
  unsigned long value = 0;
  const auto [end, ec] = std::from_chars(uid.data(), uid.data() + uid.size(), value);
  // (uid_t)-1 means "no uid" to the system calls that take one.
  if (uid.empty() || ec != std::errc() || end != uid.data() + uid.size() ||
      value >= std::numeric_limits<uid_t>::max()) {
    return base::Fail(fmt::format("client uid {:?} is not a uid", uid));
  }
  policy.uid = static_cast<uid_t>(value);
  return policy;
}

base::Result<std::string> UiRequirement(std::string_view certificate, std::string_view teamId,
                                        std::string_view bundleIds, bool developmentBuild) {
  // The intermediate and leaf markers of Apple's Developer ID certificates; Apple Development
  // certificates come from the Worldwide Developer Relations intermediate.
  std::string_view kind;
  if (certificate == "developer-id") {
    kind = "certificate 1[field.1.2.840.113635.100.6.2.6] and certificate leaf[field.1.2.840.113635.100.6.1.13]";
  } else if (certificate == "development") {
    if (!developmentBuild) return base::Fail("a development certificate is accepted by a development build only");
    kind = "certificate 1[field.1.2.840.113635.100.6.2.1]";
  } else {
    return base::Fail(fmt::format("certificate kind {:?} is neither \"developer-id\" nor \"development\"", certificate));
  }
  if (!ValidTeamId(teamId)) {
    return base::Fail(fmt::format("team identifier {:?} is not ten capital letters and digits", teamId));
  }
  std::string identifiers;
  for (const auto id : Split(bundleIds)) {
    if (!ValidBundleId(id)) return base::Fail(fmt::format("bundle identifier {:?} is not valid", id));
    identifiers += fmt::format("{}identifier \"{}\"", identifiers.empty() ? "" : " or ", id);
  }
  if (identifiers.empty()) return base::Fail("no bundle identifier is set");
  return fmt::format("anchor apple generic and {} and certificate leaf[subject.OU] = \"{}\" and ({})", kind, teamId,
                     identifiers);
}

std::string CodeRefusal(const CodeFacts& facts) {
  if ((facts.status & code::kStatusValid) == 0) return "its code is no longer valid";
  if ((facts.status & code::kStatusDebugged) != 0) return "it is being debugged";
  if ((facts.signatureFlags & code::kSignatureRuntime) == 0) return "not signed with the hardened runtime";
  static constexpr std::string_view kRefused[] = {"com.apple.security.get-task-allow",
                                                  "com.apple.security.cs.allow-dyld-environment-variables",
                                                  "com.apple.security.cs.disable-library-validation"};
  for (const auto entitlement : kRefused) {
    if (std::ranges::find(facts.entitlements, entitlement) != facts.entitlements.end()) {
      return fmt::format("has the {} entitlement", entitlement);
    }
  }
  return {};
}

}  // namespace peer
