#pragma once
#include <string_view>

namespace base {

// The text without leading and trailing white space (space, tab, line feed, carriage return,
// vertical tab, form feed).
std::string_view TrimSpace(std::string_view text);

}  // namespace base
