#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace base {

// Appends two lower-case hexadecimal digits per byte, high nibble first, to any text type; a text
// that holds a secret gets its digits with no other copy made on the way.
template <typename Text>
void AppendHex(Text& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
}

// Two lower-case hexadecimal digits per byte, high nibble first.
std::string HexEncode(std::span<const std::uint8_t> bytes);

}  // namespace base
