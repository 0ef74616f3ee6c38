#pragma once
#include <cstdint>
#include <string_view>

#include "platform/base/Error.h"

namespace base {

// A decimal integer with an optional sign and nothing around it, as Go's strconv.Atoi reads one;
// failures read `strconv.Atoi: parsing "TEXT": invalid syntax` (or `value out of range`).
Result<std::int64_t> Atoi(std::string_view text);

}  // namespace base
