#pragma once
#include <string>
#include <string_view>

namespace utils {

// The base address of a server's key or peer service: unchanged when it already begins with
// "http://" or "https://" (letter case as written), otherwise with "http://" put in front.
std::string ServiceBaseURL(std::string_view endpoint);

}  // namespace utils
