#pragma once
// The helper runs as root on behalf of any local user, so it only hands launchd a definition file
// that nobody but an administrator can have written: the file the daemon's own `install` wrote as
// root. A file someone else could write or swap would let any user run code as root.
#include <filesystem>

#include "platform/base/Error.h"

namespace unixHelper {

// Success when path is absent (launchctl then reports the missing file itself) or is a regular file
// (not a link) owned by the helper's user, writable by no group or other user, in directories
// that are all owned by that user or root and writable by no group or other user.
base::Result<void> CheckDefinitionFile(const std::filesystem::path& path);

}  // namespace unixHelper
