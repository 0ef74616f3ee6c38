#include "support/LogCapture.h"

#include <chrono>
#include <thread>

#include "platform/base/Log.h"

namespace testsupport {

LogCapture::LogCapture() : file_(std::fopen((dir_.Path() / "log").c_str(), "w")), previous_(base::LogOutput()) {
  base::SetLogOutput(file_);
}

LogCapture::~LogCapture() {
  base::SetLogOutput(previous_);
  std::fclose(file_);
}

std::string LogCapture::Text() const { return ReadFile(dir_.Path() / "log"); }

bool LogCapture::WaitFor(const std::string& needle, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Text().find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Text().find(needle) != std::string::npos;
}

}  // namespace testsupport
