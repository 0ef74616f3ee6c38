#include "wireguard/utils/RecordLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <mutex>

#include "platform/base/ErrnoText.h"
#include "wireguard/utils/EnsureConfigDir.h"

namespace utils {
namespace {

// One holder thread per process at a time; `depth` counts its nested holds.
std::recursive_mutex& ProcessGate() {
  static std::recursive_mutex gate;
  return gate;
}
int lockFd = -1;
int depth = 0;

base::Result<void> LockFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::Fail(fmt::format("open {}: {}", path.string(), base::ErrnoText(errno)));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    return base::Fail(fmt::format("lock {}: {}", path.string(), base::ErrnoText(err)));
  }
  lockFd = fd;
  return {};
}

}  // namespace

std::filesystem::path RecordLockPath(const std::filesystem::path& configDir) { return configDir / "host-state.lock"; }

base::Result<RecordLock> RecordLock::TakeIn(const std::filesystem::path& dir) {
  ProcessGate().lock();
  if (depth == 0) {
    if (auto locked = LockFile(RecordLockPath(dir)); !locked) {
      ProcessGate().unlock();
      return base::Fail(locked.error());
    }
  }
  ++depth;
  return RecordLock();
}

base::Result<RecordLock> RecordLock::Take() {
  auto dir = EnsureConfigDir();
  if (!dir) return base::Fail(dir.error());
  return TakeIn(*dir);
}

RecordLock::~RecordLock() {
  if (!held_) return;
  if (--depth == 0) {
    ::close(lockFd);  // lets go of the flock
    lockFd = -1;
  }
  ProcessGate().unlock();
}

}  // namespace utils
