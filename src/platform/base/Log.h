#pragma once
// The process-wide line logger: "YYYY/MM/DD HH:MM:SS message", to standard error until redirected.
#include <cstdio>
#include <string>
#include <fmt/format.h>
#include <string_view>

namespace base {

// Writes one line with the local date and time in front; a line end is added unless present.
void Log(std::string_view message);

template <typename... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  Log(fmt::format(format, std::forward<Args>(args)...));
}

// The message with the date and time in front, as Log writes it, without the line end.
std::string Stamped(std::string_view message);

// A console line: standard output, no date prefix.
void Console(std::string_view message);

// Redirects every later log line; the stream stays owned by the caller and must outlive its use.
void SetLogOutput(std::FILE* out);
std::FILE* LogOutput();

}  // namespace base
