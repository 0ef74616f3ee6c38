#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace base {

// Two lower-case hexadecimal digits per byte, high nibble first.
std::string HexEncode(std::span<const std::uint8_t> bytes);

}  // namespace base
