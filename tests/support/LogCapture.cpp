#include "support/LogCapture.h"

#include <chrono>
#include <thread>

#include "platform/base/Log.h"
#include "support/Occurrences.h"

namespace testsupport {

LogCapture::LogCapture() : file_(std::fopen((dir_.Path() / "log").c_str(), "w")), previous_(base::LogOutput()) {
  base::SetLogOutput(file_);
}

LogCapture::~LogCapture() {
  base::SetLogOutput(previous_);
  std::fclose(file_);
}

std::string LogCapture::Text() const { return ReadFile(dir_.Path() / "log"); }

std::size_t LogCapture::Count(const std::string& needle) const { return Occurrences(Text(), needle); }

bool LogCapture::WaitFor(const std::string& needle, int timeoutMs, std::size_t count) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Count(needle) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Count(needle) >= count;
}

}  // namespace testsupport
