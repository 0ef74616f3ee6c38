#pragma once
// The helper runs as root on behalf of any local user, so it only hands launchd a definition file
// that nobody but an administrator can have written: the file the daemon's own `install` wrote as
// root. A file someone else could write or swap would let any user run code as root.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Error.h"

namespace unixHelper {

// Success when path is absent (launchctl then reports the missing file itself) or is a regular file
// (not a link) that passes base::CheckTrustedPath, and so does the program it names.
base::Result<void> CheckDefinitionFile(const std::filesystem::path& path);

// The program an XML property list names: "Program", else the first of "ProgramArguments".
std::optional<std::string> DefinitionProgram(std::string_view xml);

}  // namespace unixHelper
