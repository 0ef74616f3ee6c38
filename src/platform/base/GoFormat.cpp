#include "platform/base/GoFormat.h"

#include <cstdint>
#include <fmt/format.h>

namespace base {
namespace {

// Length of the valid UTF-8 sequence at s[i] (0 when invalid) and its code point.
std::size_t Utf8Sequence(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  char32_t min = 0;
  if (b0 < 0x80) { cp = b0; return 1; }
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  else return 0;
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Go's strconv.Quote keeps printable runes; for non-ASCII we treat every rune outside the C1
// controls and the Unicode non-characters as printable, which is what the texts here contain.
bool Printable(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp < 0xA0) return false;
  if (cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF) return false;
  return true;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = Utf8Sequence(text, i, cp);
    if (len == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (Printable(cp)) out.append(text.substr(i, len));
        else if (cp < 0x80) out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
        else if (cp < 0x10000) out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
        else out += fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
    }
    i += len;
  }
  out += "\"";
  return out;
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  std::int64_t ns = d.count();
  if (ns == 0) return "0s";
  const bool negative = ns < 0;
  // Work on the magnitude as unsigned so the most negative value does not overflow.
  std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  std::string out;
  // Below one second Go prints a single unit with a fraction: ns, µs or ms.
  auto fraction = [](std::uint64_t v, int digits) {
    std::string frac;
    for (int i = 0; i < digits; ++i) {
      frac.insert(frac.begin(), static_cast<char>('0' + v % 10));
      v /= 10;
    }
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    return frac.empty() ? std::string() : "." + frac;
  };
  if (u < 1'000'000'000ULL) {
    if (u < 1'000ULL) out = fmt::format("{}ns", u);
    else if (u < 1'000'000ULL) out = fmt::format("{}{}µs", u / 1'000, fraction(u % 1'000, 3));
    else out = fmt::format("{}{}ms", u / 1'000'000, fraction(u % 1'000'000, 6));
  } else {
    const std::uint64_t secs = u / 1'000'000'000ULL;
    const std::string s = fmt::format("{}{}s", secs % 60, fraction(u % 1'000'000'000ULL, 9));
    const std::uint64_t mins = secs / 60;
    if (mins == 0) out = s;
    else if (mins < 60) out = fmt::format("{}m{}", mins, s);
    else out = fmt::format("{}h{}m{}", mins / 60, mins % 60, s);
  }
  return negative ? "-" + out : out;
}

std::string FormatList(const std::vector<std::string>& items) {
  return fmt::format("[{}]", fmt::join(items, " "));
}

std::string FormatRecord(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out = "{";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ' ';
    out += fields[i].first + ":" + fields[i].second;
  }
  return out + "}";
}

}  // namespace base
