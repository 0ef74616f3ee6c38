// The Mac's check: the process behind the client's socket from one sysctl of
// net.inet.tcp.pcblist_n (no socket option names the peer of a TCP connection), made an audit
// token, and its code checked by the Security framework against the UI's designated requirement,
// with the hardened runtime and nothing that lets other code in (CodeRefusal). A caller of a
// Unix-domain socket: LOCAL_PEERCRED and LOCAL_PEERTOKEN, then the same code check.
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#include <bsm/libbsm.h>
#include <libproc.h>
#include <mach/mach.h>
#include <sys/stat.h>
#include <sys/sysctl.h>
#include <sys/ucred.h>
#include <sys/un.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/base/ErrnoText.h"
#include "platform/peer/PcbList.h"
#include "platform/peer/PeerCheck.h"

namespace peer {
namespace {

static_assert(code::kStatusValid == kSecCodeStatusValid && code::kStatusDebugged == kSecCodeStatusDebugged &&
              code::kSignatureRuntime == kSecCodeSignatureRuntime);

// A Core Foundation object this code created or copied, released with it.
template <typename Ref>
using Owned = std::unique_ptr<std::remove_pointer_t<Ref>, decltype([](Ref ref) { CFRelease(ref); })>;

std::string Text(CFStringRef string) {
  if (string == nullptr || CFGetTypeID(string) != CFStringGetTypeID()) return {};
  std::array<char, 1024> buffer{};
  if (!CFStringGetCString(string, buffer.data(), static_cast<CFIndex>(buffer.size()), kCFStringEncodingUTF8)) return {};
  return buffer.data();
}

std::string StatusText(OSStatus status) {
  const Owned<CFStringRef> message(SecCopyErrorMessageString(status, nullptr));
  const std::string text = Text(message.get());
  return text.empty() ? fmt::format("OSStatus {}", status) : fmt::format("{} (OSStatus {})", text, status);
}

// Every TCP socket of the system, in one sysctl; the buffer grows when connections were added.
base::Result<std::vector<std::uint8_t>> TcpSockets() {
  std::vector<std::uint8_t> buffer(256 * 1024);
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::size_t size = buffer.size();
    if (::sysctlbyname("net.inet.tcp.pcblist_n", buffer.data(), &size, nullptr, 0) == 0) {
      buffer.resize(size);
      return buffer;
    }
    if (errno != ENOMEM) break;
    size = 0;
    if (::sysctlbyname("net.inet.tcp.pcblist_n", nullptr, &size, nullptr, 0) != 0) break;
    buffer.resize(size + size / 2);
  }
  return base::Fail(fmt::format("sysctl net.inet.tcp.pcblist_n: {}", base::ErrnoText(errno)));
}

// The audit token names the process itself, not only its PID, which a later process may get.
base::Result<audit_token_t> AuditToken(pid_t pid) {
  mach_port_name_t task = MACH_PORT_NULL;
  kern_return_t result = task_name_for_pid(mach_task_self(), pid, &task);
  if (result != KERN_SUCCESS) return base::Fail(fmt::format("task_name_for_pid {}: {}", pid, mach_error_string(result)));
  audit_token_t token{};
  mach_msg_type_number_t count = TASK_AUDIT_TOKEN_COUNT;
  result = task_info(task, TASK_AUDIT_TOKEN, reinterpret_cast<task_info_t>(&token), &count);
  mach_port_deallocate(mach_task_self(), task);
  if (result != KERN_SUCCESS) return base::Fail(fmt::format("task_info {}: {}", pid, mach_error_string(result)));
  if (audit_token_to_pid(token) != pid) return base::Fail(fmt::format("PID {} ended", pid));
  return token;
}

base::Result<SecRequirementRef> CompileRequirement(const std::string& text) {
  const Owned<CFStringRef> string(CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8));
  SecRequirementRef requirement = nullptr;
  if (!string) return base::Fail("the requirement is not UTF-8");
  if (const OSStatus status = SecRequirementCreateWithString(string.get(), kSecCSDefaultFlags, &requirement);
      status != errSecSuccess) {
    return base::Fail(fmt::format("requirement {:?} does not compile: {}", text, StatusText(status)));
  }
  return requirement;
}

// The running code of the process the token names.
base::Result<SecCodeRef> GuestCode(const audit_token_t& token) {
  const Owned<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&token), sizeof token));
  const void* keys[] = {kSecGuestAttributeAudit};
  const void* values[] = {data.get()};
  const Owned<CFDictionaryRef> attributes(
      CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  SecCodeRef code = nullptr;
  if (!data || !attributes) return base::Fail("out of memory");
  if (const OSStatus status = SecCodeCopyGuestWithAttributes(nullptr, attributes.get(), kSecCSDefaultFlags, &code);
      status != errSecSuccess) {
    return base::Fail(fmt::format("no code for the process: {}", StatusText(status)));
  }
  return code;
}

std::string ProcessPath(pid_t pid) {
  std::array<char, PROC_PIDPATHINFO_MAXSIZE> path{};
  return proc_pidpath(pid, path.data(), static_cast<std::uint32_t>(path.size())) > 0 ? std::string(path.data())
                                                                                    : "(path unknown)";
}

// The user logged in at the screen: the console's device belongs to them.
base::Result<uid_t> ConsoleUid() {
  struct stat console {};
  if (::stat("/dev/console", &console) != 0) return base::Fail(fmt::format("/dev/console: {}", base::ErrnoText(errno)));
  return console.st_uid;
}

std::vector<std::string> TrueEntitlements(CFDictionaryRef entitlements) {
  std::vector<std::string> names;
  if (entitlements == nullptr || CFGetTypeID(entitlements) != CFDictionaryGetTypeID()) return names;
  const CFIndex count = CFDictionaryGetCount(entitlements);
  std::vector<const void*> keys(static_cast<std::size_t>(count)), values(static_cast<std::size_t>(count));
  CFDictionaryGetKeysAndValues(entitlements, keys.data(), values.data());
  for (CFIndex i = 0; i < count; ++i) {
    if (CFGetTypeID(values[i]) == CFBooleanGetTypeID() && CFBooleanGetValue(static_cast<CFBooleanRef>(values[i]))) {
      names.push_back(Text(static_cast<CFStringRef>(keys[i])));
    }
  }
  return names;
}

std::uint32_t NumberFor(CFDictionaryRef information, CFStringRef key) {
  const void* value = CFDictionaryGetValue(information, key);
  std::uint32_t number = 0;
  if (value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID()) {
    CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number);
  }
  return number;
}

// The code of the process the token names against the UI's requirement and CodeRefusal; adds its
// signing identity to verdict.peer and sets verdict.reason when it is refused. Without network
// access: a check that fetches while routes change would refuse the UI for nothing.
bool CheckCode(const audit_token_t& token, const Policy& policy, Verdict& verdict) {
  auto code = GuestCode(token);
  if (!code) {
    verdict.reason = "could not look: " + code.error().Message();
    return false;
  }
  const Owned<SecCodeRef> guest(*code);
  CFDictionaryRef copied = nullptr;
  if (const OSStatus status = SecCodeCopySigningInformation(
          guest.get(), kSecCSSigningInformation | kSecCSDynamicInformation, &copied);
      status != errSecSuccess) {
    verdict.reason = "could not read the code signature: " + StatusText(status);
    return false;
  }
  const Owned<CFDictionaryRef> information(copied);
  const std::string identifier = Text(static_cast<CFStringRef>(CFDictionaryGetValue(copied, kSecCodeInfoIdentifier)));
  const std::string team = Text(static_cast<CFStringRef>(CFDictionaryGetValue(copied, kSecCodeInfoTeamIdentifier)));
  verdict.peer += fmt::format(" ({}, team {})", identifier.empty() ? "unsigned" : identifier,
                              team.empty() ? "none" : team);
  auto requirement = CompileRequirement(policy.requirement);
  if (!requirement) {
    verdict.reason = requirement.error().Message();
    return false;
  }
  const Owned<SecRequirementRef> required(*requirement);
  if (const OSStatus status = SecCodeCheckValidity(guest.get(), kSecCSNoNetworkAccess, required.get());
      status != errSecSuccess) {
    verdict.reason = "its code does not satisfy the UI's requirement: " + StatusText(status);
    return false;
  }
  verdict.reason = CodeRefusal(
      {.status = NumberFor(copied, kSecCodeInfoStatus),
       .signatureFlags = NumberFor(copied, kSecCodeInfoFlags),
       .entitlements = TrueEntitlements(
           static_cast<CFDictionaryRef>(CFDictionaryGetValue(copied, kSecCodeInfoEntitlementsDict)))});
  return verdict.reason.empty();
}

}  // namespace

base::Result<Owner> LookUpOwner(const Endpoints& endpoints) {
  auto sockets = TcpSockets();
  if (!sockets) return base::Fail(sockets.error());
  auto socket = FindClientSocket(*sockets, endpoints);
  if (!socket) return base::Fail(socket.error());
  const pid_t pid = ProcessToJudge(*socket);
  if (pid == 0) return base::Fail("no process holds the client's socket");
  auto token = AuditToken(pid);
  if (!token) return base::Fail(token.error());
  return Owner{.pid = pid,
               .instance = static_cast<std::uint64_t>(audit_token_to_pidversion(*token)),
               .uid = audit_token_to_euid(*token)};
}

Verdict Examine(const Owner& owner, const Policy& policy) {
  Verdict verdict{.owner = owner, .peer = fmt::format("PID {} {}", owner.pid, ProcessPath(owner.pid))};
  auto token = AuditToken(owner.pid);
  if (!token || static_cast<std::uint64_t>(audit_token_to_pidversion(*token)) != owner.instance) {
    verdict.reason = "the process ended";
    return verdict;
  }
  if (!CheckCode(*token, policy, verdict)) return verdict;
  if (policy.consoleUser) {
    auto console = ConsoleUid();
    if (!console) {
      verdict.reason = "could not look: " + console.error().Message();
      return verdict;
    }
    if (*console != owner.uid) {
      verdict.reason = fmt::format("runs as uid {}, not as the console user (uid {})", owner.uid, *console);
      return verdict;
    }
  }
  verdict.allowed = true;
  return verdict;
}

Verdict CheckLocalCaller(int socket, const Policy& policy) {
  xucred caller{};
  socklen_t length = sizeof caller;
  if (::getsockopt(socket, SOL_LOCAL, LOCAL_PEERCRED, &caller, &length) != 0 || caller.cr_version != XUCRED_VERSION) {
    return {.peer = "unknown process",
            .reason = fmt::format("could not look: LOCAL_PEERCRED: {}", base::ErrnoText(errno))};
  }
  audit_token_t token{};
  length = sizeof token;
  if (::getsockopt(socket, SOL_LOCAL, LOCAL_PEERTOKEN, &token, &length) != 0) {
    return {.peer = "unknown process",
            .reason = fmt::format("could not look: LOCAL_PEERTOKEN: {}", base::ErrnoText(errno))};
  }
  const pid_t pid = audit_token_to_pid(token);
  Verdict verdict{.owner = {.pid = pid,
                            .instance = static_cast<std::uint64_t>(audit_token_to_pidversion(token)),
                            .uid = caller.cr_uid},
                  .peer = fmt::format("PID {} {}", pid, ProcessPath(pid))};
  if (caller.cr_uid != 0) {
    auto console = ConsoleUid();
    if (!console) {
      verdict.reason = "could not look: " + console.error().Message();
      return verdict;
    }
    if (caller.cr_uid != *console) {
      verdict.reason =
          fmt::format("runs as uid {}, neither root nor the console user (uid {})", caller.cr_uid, *console);
      return verdict;
    }
  }
  verdict.allowed = CheckCode(token, policy, verdict);
  return verdict;
}

base::Result<Policy> MakePolicy(const Settings& settings) {
  auto requirement =
      UiRequirement(settings.certificate, settings.teamId, settings.bundleIds, settings.developmentBuild);
  if (!requirement) return base::Fail(requirement.error());
  auto compiled = CompileRequirement(*requirement);
  if (!compiled) return base::Fail(compiled.error());
  CFRelease(*compiled);
  return Policy{.requirement = *requirement, .consoleUser = settings.consoleUser};
}

}  // namespace peer
