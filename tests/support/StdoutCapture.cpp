#include "support/StdoutCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/Occurrences.h"

namespace testsupport {

StdoutCapture::StdoutCapture() : saved_(dup(STDOUT_FILENO)) {
  std::fflush(stdout);
  const int fd = open((dir_.Path() / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  dup2(fd, STDOUT_FILENO);
  close(fd);
}

StdoutCapture::~StdoutCapture() {
  std::fflush(stdout);
  dup2(saved_, STDOUT_FILENO);
  close(saved_);
}

std::string StdoutCapture::Text() const {
  std::fflush(stdout);
  return ReadFile(dir_.Path() / "stdout");
}

bool StdoutCapture::WaitFor(const std::string& needle, int timeoutMs, std::size_t count) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Count(needle) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Count(needle) >= count;
}

std::size_t StdoutCapture::Count(const std::string& needle) const { return Occurrences(Text(), needle); }

}  // namespace testsupport
