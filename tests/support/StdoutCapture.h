#pragma once
// Sends the process's standard output (the console lines) to a file for the life of the object.
#include <string>

#include "support/TempDir.h"

namespace testsupport {

class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  std::string Text() const;
  // Waits until the output holds needle (count times); true when it appeared in time.
  bool WaitFor(const std::string& needle, int timeoutMs = 5000, std::size_t count = 1) const;
  // How often needle occurs so far.
  std::size_t Count(const std::string& needle) const;

 private:
  TempDir dir_;
  int saved_;
};

}  // namespace testsupport
