#pragma once
// Sends the process log to a file for the life of the object, so a test can read what was logged.
#include <cstdio>
#include <string>

#include "support/TempDir.h"

namespace testsupport {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const;
  // How often needle occurs so far.
  std::size_t Count(const std::string& needle) const;
  // Waits until the log holds needle (count times); true when it appeared in time.
  bool WaitFor(const std::string& needle, int timeoutMs = 5000, std::size_t count = 1) const;

 private:
  TempDir dir_;
  std::FILE* file_;
  std::FILE* previous_;
};

}  // namespace testsupport
