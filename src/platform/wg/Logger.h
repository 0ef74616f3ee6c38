#pragma once
// The device's log: a level, a tag such as "(WireGuard) " after the level word, and a sink
// (the process's line logger unless told otherwise). Never given secrets.
#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace wg {

class Logger {
 public:
  enum class Level { kSilent, kError, kVerbose };
  using Sink = std::function<void(std::string_view line)>;

  Logger() = default;
  // "(%s) " filled with name becomes the tag.
  Logger(Level level, std::string_view name, Sink sink = {});

  template <typename... Args>
  void Verbosef(fmt::format_string<Args...> format, Args&&... args) const {
    if (level_ >= Level::kVerbose) Write("DEBUG: ", fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void Errorf(fmt::format_string<Args...> format, Args&&... args) const {
    if (level_ >= Level::kError) Write("ERROR: ", fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  void Write(std::string_view levelWord, const std::string& message) const;

  Level level_ = Level::kSilent;
  std::string tag_;
  Sink sink_;
};

}  // namespace wg
