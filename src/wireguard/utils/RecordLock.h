#pragma once
// The lock of the host-state record, shared by the service and the watchdog: an flock on a file of
// its own beside the record, which is never renamed (the record is, at every write). Held across a
// whole load-change-save, the watchdog's whole clean-up and a connect's restart of the watchdog,
// so one program never acts on what the other is half-way through changing. The kernel lets go of
// it when its holder dies.
//
// Within a process the lock counts: a thread that holds it may take it again (a change inside a
// clean-up), other threads of the process wait as other processes do.
#include <filesystem>
#include <utility>

#include "platform/base/Error.h"

namespace utils {

class RecordLock {
 public:
  // Waits as long as another holder keeps it.
  static base::Result<RecordLock> Take();
  // The lock file in dir (tests).
  static base::Result<RecordLock> TakeIn(const std::filesystem::path& dir);

  RecordLock(RecordLock&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  RecordLock& operator=(RecordLock&&) = delete;
  RecordLock(const RecordLock&) = delete;
  ~RecordLock();

 private:
  RecordLock() : held_(true) {}
  bool held_;
};

std::filesystem::path RecordLockPath(const std::filesystem::path& configDir);

}  // namespace utils
