// The identities from /proc.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <fmt/format.h>

#include "platform/base/ErrnoText.h"
#include "platform/base/ProcessIdentity.h"
#include "platform/base/TrimSpace.h"
#include "platform/base/WholeFile.h"

namespace base {
namespace {

constexpr const char* kBootIdPath = "/proc/sys/kernel/random/boot_id";
// starttime is field 22 of proc(5); the fields after the command name start at field 3.
constexpr int kStartTimeAfterName = 22 - 3;

// The whole stat line in one read, as procfs makes it; errno when it fails.
std::optional<std::string> ReadStat(const std::string& path, int& err) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return std::nullopt;
  }
  std::string line(4096, '\0');
  ssize_t n;
  do {
    n = ::read(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  err = errno;
  ::close(fd);
  if (n < 0) return std::nullopt;
  line.resize(static_cast<std::size_t>(n));
  return line;
}

// Field 22 of a stat line. The command name (field 2, in parentheses) may hold spaces and
// parentheses itself, so the fields are counted after its last ')'.
std::optional<std::string_view> StartTimeField(std::string_view line) {
  const auto nameEnd = line.rfind(')');
  if (nameEnd == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(nameEnd + 1);
  for (int field = 0;; ++field) {
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const auto end = rest.find_first_of(" \n");
    if (field == kStartTimeAfterName) return rest.substr(0, end);
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end);
  }
}

}  // namespace

Result<std::string> BootIdentity() {
  auto content = ReadWholeFile(kBootIdPath);
  if (!content) return Fail(Error::Wrap("boot identity: ", content.error()));
  const std::string_view identity = TrimSpace(*content);
  if (identity.empty()) return Fail(fmt::format("boot identity: {} is empty", kBootIdPath));
  return std::string(identity);
}

Result<std::optional<std::string>> ProcessStart(pid_t pid) {
  const std::string path = fmt::format("/proc/{}/stat", pid);
  int err = 0;
  const auto line = ReadStat(path, err);
  // A process that ends between the open and the read makes the read fail with ESRCH.
  if (!line && (err == ENOENT || err == ESRCH)) return std::nullopt;
  if (!line) return Fail(fmt::format("start of process {}: read {}: {}", pid, path, ErrnoText(err)));
  const auto start = StartTimeField(*line);
  if (!start) return Fail(fmt::format("start of process {}: {} has no start time", pid, path));
  return std::optional<std::string>(std::string(*start));
}

}  // namespace base
