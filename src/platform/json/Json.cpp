#include "platform/json/Json.h"

#include <cctype>
#include <fmt/format.h>

namespace json {
namespace detail {

bool KeyMatchesFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string_view KindOf(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::null: return "null";
    default: return "number";
  }
}

base::Error TypeError(std::string_view jsonKind, std::string_view where, std::string_view goType) {
  return base::Error(fmt::format("json: cannot unmarshal {} into {} of type {}", jsonKind, where, goType));
}

base::Error SyntaxError(std::string_view text, const nlohmann::json::parse_error& e) {
  // nlohmann counts the offending byte as read; Go names it.
  const std::size_t at = e.byte > 0 ? e.byte - 1 : 0;
  if (at >= text.size()) return base::Error("unexpected end of JSON input");
  return base::Error(fmt::format("invalid character {} at offset {}",
                                 text[at] == '\'' ? std::string("'\\''") : fmt::format("'{}'", text[at]), at));
}

base::Error RangeError(const nlohmann::json::out_of_range& e) {
  // A number beyond the range of a double stops the parser; the whole text is then refused.
  std::string_view what = e.what();
  if (const auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  return base::Error(fmt::format("json: {}", what));
}

}  // namespace detail

std::string Encode(const nlohmann::ordered_json& j) {
  const std::string raw = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else if (raw.compare(i, 3, "\xE2\x80\xA8") == 0) { out += "\\u2028"; i += 2; }
    else if (raw.compare(i, 3, "\xE2\x80\xA9") == 0) { out += "\\u2029"; i += 2; }
    else out += c;
  }
  return out;
}

}  // namespace json
