#include "platform/base/TrustedPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/base/ErrnoText.h"

namespace base {
namespace {

Result<void> Refuse(const std::filesystem::path& path, std::string_view why) {
  return Fail(fmt::format("refusing {}: {}", path.string(), why));
}

Result<void> OnlyAdministratorsWrite(const std::filesystem::path& path, const struct stat& info) {
  if (info.st_uid != 0 && info.st_uid != geteuid()) return Refuse(path, fmt::format("owned by user {}", info.st_uid));
  if (S_ISLNK(info.st_mode)) return {};  // a link's own mode means nothing; where it points is checked too
  const bool sticky = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky) {
    return Refuse(path, "writable by group or others");
  }
  return {};
}

// Every entry from path up to /, as written: links are allowed where root placed them.
Result<void> CheckChain(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return Refuse(path, ErrnoText(errno));
  if (auto owned = OnlyAdministratorsWrite(path, info); !owned) return owned;
  // A sticky world-writable directory protects only entries that are not the writer's own: the
  // entry below one must then be root's or ours, which the check of that entry already asked.
  for (auto directory = path.parent_path(); ; directory = directory.parent_path()) {
    struct stat directoryInfo {};
    if (::lstat(directory.c_str(), &directoryInfo) != 0) return Refuse(directory, ErrnoText(errno));
    if (auto owned = OnlyAdministratorsWrite(directory, directoryInfo); !owned) return owned;
    if (directory == directory.root_path()) break;
  }
  return {};
}

}  // namespace

Result<void> CheckTrustedPath(const std::filesystem::path& path) {
  const std::filesystem::path written = path.lexically_normal();
  if (!written.is_absolute()) return Refuse(path, "not an absolute path");
  if (auto trusted = CheckChain(written); !trusted) return trusted;
  // Links on the way (macOS's /var and /tmp are links into /private) lead somewhere else, which
  // must pass as well.
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(written, error);
  if (error) return Refuse(written, error.message());
  if (resolved != written) return CheckChain(resolved);
  return {};
}

}  // namespace base
