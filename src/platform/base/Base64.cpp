#include "platform/base/Base64.h"

#include <array>
#include <fmt/format.h>

namespace base {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::unexpected<Error> Illegal(std::size_t at) { return Fail(fmt::format("illegal base64 data at input byte {}", at)); }

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::vector<std::uint8_t>> Base64Decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::array<int, 4> quantum{};
  std::size_t filled = 0, padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') continue;
    if (padding > 0 && c != '=') return Illegal(i);  // nothing may follow the fill but more fill
    if (c == '=') {
      if (filled < 2) return Illegal(i);
      ++padding;
      quantum[filled++] = 0;
    } else {
      const int sextet = SextetOf(c);
      if (sextet < 0) return Illegal(i);
      quantum[filled++] = sextet;
    }
    if (filled == 4) {
      const std::uint32_t v = (std::uint32_t(quantum[0]) << 18) | (std::uint32_t(quantum[1]) << 12) |
                              (std::uint32_t(quantum[2]) << 6) | std::uint32_t(quantum[3]);
      const std::size_t keep = 3 - padding;
      for (std::size_t k = 0; k < keep; ++k) out.push_back(static_cast<std::uint8_t>(v >> (16 - 8 * k)));
      filled = 0;
      if (padding > 0) {
        // The fill ends the data: only skipped line breaks may follow.
        for (std::size_t j = i + 1; j < text.size(); ++j) {
          if (text[j] != '\n' && text[j] != '\r') return Illegal(j);
        }
        return out;
      }
    }
  }
  if (filled != 0) return Illegal(text.size());
  return out;
}

}  // namespace base
