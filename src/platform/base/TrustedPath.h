#pragma once
// Whether a root daemon may trust a file or directory: nobody but root (or the daemon's own user)
// can have written it, nor replaced it by writing a directory on its way from /.
#include <filesystem>

#include "platform/base/Error.h"

namespace base {

// Success when path (not followed if it is a link) and every directory above it up to / are owned
// by root or the effective user and writable by no group or other user. A shared directory passes
// when it has the sticky bit (as /tmp): there nobody but its owner can rename or remove the
// root-owned entry below it. The failure names the path and why.
Result<void> CheckTrustedPath(const std::filesystem::path& path);

}  // namespace base
