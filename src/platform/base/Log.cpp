#include "platform/base/Log.h"

#include <ctime>
#include <mutex>
#include <string>

namespace base {
namespace {

std::mutex& LogMutex() {
  static std::mutex m;
  return m;
}
std::FILE* output = stderr;

std::string Timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return buf;
}

void WriteLine(std::FILE* out, std::string line) {
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace

std::string Stamped(std::string_view message) {
  std::string line = Timestamp();
  line.append(message);
  return line;
}

void Log(std::string_view message) {
  std::string line = Stamped(message);
  std::lock_guard lock(LogMutex());
  WriteLine(output, std::move(line));
}

void Console(std::string_view message) {
  std::lock_guard lock(LogMutex());
  WriteLine(stdout, std::string(message));
}

void SetLogOutput(std::FILE* out) {
  std::lock_guard lock(LogMutex());
  output = out;
}

std::FILE* LogOutput() {
  std::lock_guard lock(LogMutex());
  return output;
}

}  // namespace base
