#pragma once
// Runs a script of tools/server-sim under node, for tests that check our code against the
// independent implementations it uses.
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Feeds the lines to the script's standard input and returns the lines it wrote to standard output.
// Fails the current test (and returns nothing) when node is missing or the script exits non-zero.
std::vector<std::string> RunServerSimScript(std::string_view script, const std::vector<std::string>& inputLines);

}  // namespace testsupport
