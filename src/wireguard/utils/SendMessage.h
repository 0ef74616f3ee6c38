#pragma once
#include <string_view>

namespace utils {

// A status text meant for the user; it goes to the process log only, verbatim.
void SendMessage(std::string_view message);

}  // namespace utils
