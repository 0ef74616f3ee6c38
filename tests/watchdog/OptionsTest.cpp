// The watchdog's option parser, case by case as Go's flag package answers.
#include "watchdog/Options.h"

#include <gtest/gtest.h>

namespace {

const std::string kHelp =
    "Usage of ORVOProcessMonitor:\n"
    "  -interval int\n"
    "    \tInterval in seconds to check process status (default 3)\n"
    "  -pid string\n"
    "    \tPID of the process to monitor\n";

struct Accepted {
  std::vector<std::string> args;
  std::string pid;
  std::int64_t interval;
  std::vector<std::string> rest;
};

TEST(WatchdogOptions, AcceptedForms) {
  const Accepted cases[] = {
      {{}, "", 3, {}},
      {{"run"}, "", 3, {"run"}},
      {{"-pid", "42", "run"}, "42", 3, {"run"}},
      {{"--pid=42", "--interval", "10", "start"}, "42", 10, {"start"}},
      {{"-interval=-5", "-pid="}, "", -5, {}},
      {{"-interval", "+7"}, "", 7, {}},
      {{"-pid", "1", "-pid", "2"}, "2", 3, {}},
      {{"--", "-pid", "1"}, "", 3, {"-pid", "1"}},
      {{"run", "-pid", "1"}, "", 3, {"run", "-pid", "1"}},
      {{"-", "-pid", "1"}, "", 3, {"-", "-pid", "1"}},
      {{"-pid", "abc"}, "abc", 3, {}},  // a text option; its number is checked later
  };
  for (const auto& c : cases) {
    const auto parsed = watchdog::ParseOptions("ORVOProcessMonitor", c.args);
    const auto* options = std::get_if<watchdog::Options>(&parsed);
    ASSERT_NE(options, nullptr) << testing::PrintToString(c.args);
    EXPECT_EQ(options->pid, c.pid) << testing::PrintToString(c.args);
    EXPECT_EQ(options->interval, c.interval) << testing::PrintToString(c.args);
    EXPECT_EQ(options->rest, c.rest) << testing::PrintToString(c.args);
  }
}

struct Refused {
  std::vector<std::string> args;
  int status;
  std::string firstLine;  // empty: only the option help
};

TEST(WatchdogOptions, HelpAndErrorsEndTheProcess) {
  const Refused cases[] = {
      {{"-h"}, 0, ""},
      {{"-help", "run"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-pid", "1", "-h"}, 0, ""},
      {{"-x"}, 2, "flag provided but not defined: -x"},
      {{"--verbose=1"}, 2, "flag provided but not defined: -verbose"},
      {{"-PID", "1"}, 2, "flag provided but not defined: -PID"},
      {{"-interval", "abc"}, 2, "invalid value \"abc\" for flag -interval: parse error"},
      {{"-interval=1.5"}, 2, "invalid value \"1.5\" for flag -interval: parse error"},
      {{"-interval="}, 2, "invalid value \"\" for flag -interval: parse error"},
      {{"-interval", "+-1"}, 2, "invalid value \"+-1\" for flag -interval: parse error"},
      {{"-interval", "99999999999999999999"}, 2, "invalid value \"99999999999999999999\" for flag -interval: value out of range"},
      {{"-pid"}, 2, "flag needs an argument: -pid"},
      {{"---pid", "1"}, 2, "bad flag syntax: ---pid"},
      {{"-=1"}, 2, "bad flag syntax: -=1"},
  };
  for (const auto& c : cases) {
    const auto parsed = watchdog::ParseOptions("ORVOProcessMonitor", c.args);
    const auto* exit = std::get_if<watchdog::OptionsExit>(&parsed);
    ASSERT_NE(exit, nullptr) << testing::PrintToString(c.args);
    EXPECT_EQ(exit->status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(exit->text, c.firstLine.empty() ? kHelp : c.firstLine + "\n" + kHelp) << testing::PrintToString(c.args);
  }
}

}  // namespace
