#pragma once
// An input stream over text it does not copy. UAPI requests carry keys and are read in place: a
// copy would be freed unwiped. (The Mac's libc++ has no span streams.)
#include <istream>
#include <streambuf>
#include <string_view>

namespace wg {

class InPlaceStream : private std::streambuf, public std::istream {
 public:
  explicit InPlaceStream(std::string_view text) : std::istream(static_cast<std::streambuf*>(this)) {
    // The get area is only read from; streambuf's interface has no const form.
    char* begin = const_cast<char*>(text.data());
    setg(begin, begin, begin + text.size());
  }
};

}  // namespace wg
