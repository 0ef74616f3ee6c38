#include "unix-helper/Definition.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "platform/base/ErrnoText.h"

namespace unixHelper {
namespace {

base::Result<void> Refuse(const std::filesystem::path& path, std::string_view why) {
  return base::Fail(fmt::format("refusing {}: {}", path.string(), why));
}

// Owned by root or the helper's user and writable by nobody else.
base::Result<void> OnlyAdministratorsWrite(const std::filesystem::path& path, const struct stat& info) {
  if (info.st_uid != 0 && info.st_uid != geteuid()) return Refuse(path, fmt::format("owned by user {}", info.st_uid));
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Refuse(path, "writable by group or others");
  return {};
}

}  // namespace

base::Result<void> CheckDefinitionFile(const std::filesystem::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return Refuse(path, base::ErrnoText(errno));
  }
  if (!S_ISREG(info.st_mode)) return Refuse(path, "not a regular file");
  if (auto owned = OnlyAdministratorsWrite(path, info); !owned) return owned;
  // Whoever may write a directory on the way may replace the file after this check.
  for (auto directory = path.parent_path(); ; directory = directory.parent_path()) {
    struct stat directoryInfo {};
    if (stat(directory.c_str(), &directoryInfo) != 0) return Refuse(directory, base::ErrnoText(errno));
    if (auto owned = OnlyAdministratorsWrite(directory, directoryInfo); !owned) return owned;
    if (directory == directory.root_path() || directory.empty()) break;
  }
  return {};
}

}  // namespace unixHelper
