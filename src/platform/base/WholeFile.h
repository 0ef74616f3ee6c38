#pragma once
// Whole-file reads and replacements, with errors worded as Go's path errors ("open /p: reason").
#include <sys/types.h>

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

// Creates path with content, mode (not less the umask) and owner, unless a file of that name exists:
// false then, that file left as it is. Written beside it first and linked into place, so a reader
// never sees a part of it; synced like ReplaceFile.
Result<bool> CreateFile(const std::filesystem::path& path, std::string_view content, mode_t mode, uid_t owner,
                        gid_t group);

}  // namespace base
