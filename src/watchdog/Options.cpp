#include "watchdog/Options.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "platform/base/GoFormat.h"

namespace watchdog {
namespace {

std::string OptionHelp(const std::string& programName) {
  return fmt::format(
      "Usage of {}:\n"
      "  -interval int\n"
      "    \tInterval in seconds to check process status (default 3)\n"
      "  -pid string\n"
      "    \tPID of the process to monitor\n",
      programName);
}

// A decimal integer with an optional sign; the reason in the words of Go's flag package otherwise.
std::optional<std::string> ParseInterval(const std::string& value, std::int64_t& out) {
  std::string_view digits = value;
  if (!digits.empty() && digits[0] == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits[0] == '-') return "parse error";
  }
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec == std::errc::result_out_of_range) return "value out of range";
  if (ec != std::errc() || end != digits.data() + digits.size()) return "parse error";
  return std::nullopt;
}

}  // namespace

std::variant<Options, OptionsExit> ParseOptions(const std::string& programName, const std::vector<std::string>& args) {
  Options options;
  const auto fail = [&](std::string message) {
    return OptionsExit{2, message + "\n" + OptionHelp(programName)};
  };
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    ++i;
    std::optional<std::string> value;
    if (const auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name != "pid" && name != "interval") {
      if (name == "h" || name == "help") return OptionsExit{0, OptionHelp(programName)};
      return fail("flag provided but not defined: -" + name);
    }
    if (!value) {
      if (i == args.size()) return fail("flag needs an argument: -" + name);
      value = args[i++];
    }
    if (name == "pid") {
      options.pid = *value;
    } else if (auto bad = ParseInterval(*value, options.interval)) {
      return fail(fmt::format("invalid value {} for flag -{}: {}", base::Quote(*value), name, *bad));
    }
  }
  options.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return options;
}

}  // namespace watchdog
