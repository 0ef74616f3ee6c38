#include "platform/base/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <fmt/format.h>

#include "platform/base/ErrnoText.h"

namespace base {
namespace {

Error PathError(std::string_view op, const std::filesystem::path& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path.string(), ErrnoText(err)));
}

bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A fresh temporary file beside the file it will become, written and synced.
struct Temporary {
  int fd;
  std::string name;

  // Closes and removes it; the error of op on path.
  Error Discard(std::string_view op, const std::filesystem::path& path, int err) const {
    ::close(fd);
    ::unlink(name.c_str());
    return PathError(op, path, err);
  }
};

Result<Temporary> WriteTemporary(const std::filesystem::path& path, std::string_view content, mode_t mode,
                                 std::optional<std::pair<uid_t, gid_t>> owner) {
  Temporary temp{-1, path.string() + ".XXXXXX"};
  temp.fd = ::mkostemp(temp.name.data(), O_CLOEXEC);  // mode 0600
  if (temp.fd < 0) return Fail(PathError("open", temp.name, errno));
  if (::fchmod(temp.fd, mode) != 0) return Fail(temp.Discard("chmod", temp.name, errno));
  if (owner && ::fchown(temp.fd, owner->first, owner->second) != 0) {
    return Fail(temp.Discard("chown", temp.name, errno));
  }
  if (!WriteAll(temp.fd, content)) return Fail(temp.Discard("write", temp.name, errno));
  if (::fsync(temp.fd) != 0) return Fail(temp.Discard("sync", temp.name, errno));
  return temp;
}

// A rename or link is only durable once its directory is.
Result<void> SyncDirectory(const std::filesystem::path& path) {
  const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
  const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return Fail(PathError("open", directory, errno));
  const bool synced = ::fsync(dirFd) == 0;
  const int err = errno;
  ::close(dirFd);
  if (!synced) return Fail(PathError("sync", directory, err));
  return {};
}

}  // namespace

Result<std::string> ReadWholeFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  std::string content;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Fail(PathError("read", path, err));
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

Result<void> ReplaceFile(const std::filesystem::path& path, std::string_view content) {
  auto temp = WriteTemporary(path, content, 0600, std::nullopt);
  if (!temp) return Fail(temp.error());
  if (::rename(temp->name.c_str(), path.c_str()) != 0) return Fail(temp->Discard("rename", path, errno));
  if (::close(temp->fd) != 0) return Fail(PathError("close", path, errno));
  return SyncDirectory(path);
}

Result<bool> CreateFile(const std::filesystem::path& path, std::string_view content, mode_t mode, uid_t owner,
                        gid_t group) {
  auto temp = WriteTemporary(path, content, mode, std::make_pair(owner, group));
  if (!temp) return Fail(temp.error());
  // link(2) refuses an existing name: the check and the creation are one step, and the file
  // appears whole.
  if (::link(temp->name.c_str(), path.c_str()) != 0) {
    const int err = errno;
    base::Error failed = temp->Discard("link", path, err);
    if (err == EEXIST) return false;
    return Fail(failed);
  }
  ::unlink(temp->name.c_str());
  if (::close(temp->fd) != 0) return Fail(PathError("close", path, errno));
  if (auto synced = SyncDirectory(path); !synced) return Fail(synced.error());
  return true;
}

}  // namespace base
