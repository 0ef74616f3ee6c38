#pragma once
// The configuration directory and the key files in it.
#include <filesystem>
#include <string_view>

#include "platform/base/Error.h"

namespace utils {

// "/Library/Application Support/ORVO/.config", created with its parents (0755) when missing, and
// refused unless it passes base::CheckTrustedPath.
base::Result<std::filesystem::path> EnsureConfigDir();

// Writes content whole, without a line end, readable and writable by root only, also when the
// file already existed with wider rights: these files hold WireGuard keys.
base::Result<void> WriteKeyFile(const std::filesystem::path& path, std::string_view content);

// The whole content of a key file. Any failure, at the open or at any read, fails the whole read:
// part of a key is never a key.
base::Result<std::string> ReadKeyFile(const std::filesystem::path& path);

}  // namespace utils
