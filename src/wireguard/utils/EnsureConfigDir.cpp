#include "wireguard/utils/EnsureConfigDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "platform/base/ErrnoText.h"
#include "platform/base/TrustedPath.h"
#include "platform/base/WholeFile.h"

namespace utils {
namespace {

constexpr const char* kAppSupportDirectory = "/Library/Application Support/ORVO";

base::Error PathError(std::string_view op, const std::filesystem::path& path, int err) {
  return base::Error(fmt::format("{} {}: {}", op, path.string(), base::ErrnoText(err)));
}

}  // namespace

base::Result<std::filesystem::path> EnsureConfigDir() {
  const std::filesystem::path dir = std::filesystem::path(kAppSupportDirectory) / ".config";
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return base::Fail(base::Error::Wrap("failed to create config directory: ", PathError("mkdir", dir, ec.value())));
    ::chmod(dir.c_str(), 0755);
  }
  // Keys and the host record live here, and the watchdog turns the record into root commands.
  if (auto trusted = base::CheckTrustedPath(dir); !trusted) {
    return base::Fail(base::Error::Wrap("configuration directory is not safe: ", trusted.error()));
  }
  return dir;
}

base::Result<void> WriteKeyFile(const std::filesystem::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::Fail(PathError("open", path, errno));
  // A file that existed keeps its mode on open; narrow it before the key goes in.
  if (::fchmod(fd, 0600) != 0) {
    const int err = errno;
    ::close(fd);
    return base::Fail(PathError("chmod", path, err));
  }
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return base::Fail(PathError("write", path, err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return base::Fail(PathError("close", path, errno));
  return {};
}

base::Result<std::string> ReadKeyFile(const std::filesystem::path& path) { return base::ReadWholeFile(path); }

}  // namespace utils
