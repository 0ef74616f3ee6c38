#pragma once
// Whole-file reads and replacements, with errors worded as Go's path errors ("open /p: reason").
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/Error.h"

namespace base {

// The file's bytes as they are, without trimming.
Result<std::string> ReadWholeFile(const std::filesystem::path& path);

// Writes content to a fresh temporary file beside path (mode 0600) and renames it over path, so a
// reader sees the old file or the new one whole, never a part; both it and the directory are
// synced, so the new one survives a power loss once this returns.
Result<void> ReplaceFile(const std::filesystem::path& path, std::string_view content);

}  // namespace base
