#pragma once
#include <cstddef>
#include <string_view>

namespace testsupport {

// How often needle occurs in text, counting from the end of each match.
inline std::size_t Occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

}  // namespace testsupport
