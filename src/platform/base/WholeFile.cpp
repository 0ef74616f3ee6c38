#include "platform/base/WholeFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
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
  std::string temp = path.string() + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return Fail(PathError("open", temp, errno));
  const auto failWith = [&](std::string_view op, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return Fail(PathError(op, op == "rename" ? path : std::filesystem::path(temp), err));
  };
  if (!WriteAll(fd, content)) return failWith("write", errno);
  if (::fsync(fd) != 0) return failWith("sync", errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return failWith("rename", errno);
  if (::close(fd) != 0) return Fail(PathError("close", path, errno));
  // The rename itself is only durable once the directory is.
  const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
  const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return Fail(PathError("open", directory, errno));
  const bool synced = ::fsync(dirFd) == 0;
  const int err = errno;
  ::close(dirFd);
  if (!synced) return Fail(PathError("sync", directory, err));
  return {};
}

}  // namespace base
