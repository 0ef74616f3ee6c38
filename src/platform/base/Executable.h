#pragma once
#include <filesystem>

#include "platform/base/Error.h"

namespace base {

// Absolute path of the running program's executable.
Result<std::filesystem::path> ExecutablePath();

}  // namespace base
