#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" fill), as byte strings travel in JSON.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Error.h"

namespace base {

std::string Base64Encode(std::span<const std::uint8_t> bytes);

// Strict about the alphabet and the "=" fill; line feeds and carriage returns are skipped. Fails
// with "illegal base64 data at input byte N".
Result<std::vector<std::uint8_t>> Base64Decode(std::string_view text);

}  // namespace base
