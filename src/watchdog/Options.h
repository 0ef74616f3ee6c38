#pragma once
// The watchdog's command-line options, read as Go's flag package reads them: one or two dashes,
// the value after "=" or as the next argument, parsing stops at the first non-option or after "--".
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace watchdog {

struct Options {
  std::string pid;                // "PID of the process to monitor"
  std::int64_t interval = 3;      // "Interval in seconds to check process status"
  std::vector<std::string> rest;  // the arguments after the options
};

// The parser ends the process: status 0 after "-h"/"-help", 2 after an error. The text (the error
// line, if any, and the option help) belongs on standard error.
struct OptionsExit {
  int status;
  std::string text;
};

// args holds the arguments after the program name; programName heads the option help.
std::variant<Options, OptionsExit> ParseOptions(const std::string& programName, const std::vector<std::string>& args);

}  // namespace watchdog
