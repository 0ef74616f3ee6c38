#pragma once
#include <string_view>

namespace http {

// The standard reason phrase of a status code (IANA registry); empty for a code it does not name.
std::string_view StatusText(int code);

}  // namespace http
