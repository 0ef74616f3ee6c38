#include "platform/base/Executable.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace base {
namespace {
// Captured before main so a later chdir cannot change what a relative path means.
const std::filesystem::path initialDirectory = std::filesystem::current_path();
}  // namespace

Result<std::filesystem::path> ExecutablePath() {
#ifdef __APPLE__
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return Fail("executable path unavailable");
  std::filesystem::path p(buf.c_str());
  if (p.is_relative()) p = initialDirectory / p;
  return p.lexically_normal();
#else
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail(ec.message());
  return p;
#endif
}

}  // namespace base
