#pragma once
// Texts as Go's fmt verbs print them, for the formats whose output peers and logs rely on.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

// %q: a double-quoted text with Go's escapes.
std::string Quote(std::string_view text);

// %v of a duration: "2s", "1.5ms", "1h2m3s", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

// %v of a list: "[a b c]".
std::string FormatList(const std::vector<std::string>& items);

// %+v of a record: "{Name:a Value:b}" from field names and already formatted values.
std::string FormatRecord(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace base
