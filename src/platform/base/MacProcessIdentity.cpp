// The identities from the kernel: a sysctl and proc_pidinfo.
#include <libproc.h>
#include <sys/proc_info.h>
#include <sys/sysctl.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <fmt/format.h>

#include "platform/base/ErrnoText.h"
#include "platform/base/ProcessIdentity.h"

namespace base {

Result<std::string> BootIdentity() {
  std::array<char, 64> uuid{};  // a UUID's 36 characters and the terminating NUL
  std::size_t size = uuid.size();
  if (::sysctlbyname("kern.bootsessionuuid", uuid.data(), &size, nullptr, 0) != 0) {
    return Fail(fmt::format("boot identity: sysctl kern.bootsessionuuid: {}", ErrnoText(errno)));
  }
  const std::string identity(uuid.data(), ::strnlen(uuid.data(), size));
  if (identity.empty()) return Fail("boot identity: kern.bootsessionuuid is empty");
  return identity;
}

Result<std::optional<std::string>> ProcessStart(pid_t pid) {
  proc_bsdinfo info{};
  const int size = ::proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, sizeof info);
  if (size == static_cast<int>(sizeof info)) {
    return std::optional<std::string>(fmt::format("{}.{:06}", info.pbi_start_tvsec, info.pbi_start_tvusec));
  }
  if (size <= 0 && errno == ESRCH) return std::nullopt;
  const int err = size <= 0 ? errno : EIO;  // a short answer sets no errno
  return Fail(fmt::format("start of process {}: proc_pidinfo: {}", pid, ErrnoText(err)));
}

}  // namespace base
