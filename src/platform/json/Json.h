#pragma once
// JSON decoding into plain records the way the peers of this system expect: keys matched exactly
// first and then without regard to letter case, unknown keys ignored, null leaves a field alone,
// and types are strict. A type error does not stop the decode: the rest of the record is filled and
// the first error is reported beside it, so the caller decides whether a partial record is usable.
//
// A record type opts in with a Schema specialisation:
//   template <> struct json::Schema<Server> {
//     static constexpr std::string_view name = "Server";
//     static constexpr auto fields = std::tuple{json::Field{"serverUrl", &Server::ServerUrl}, ...};
//   };
#include <concepts>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/base/Error.h"

namespace json {

template <typename T>
struct Schema;

template <typename Record, typename Member>
struct Field {
  std::string_view key;
  Member Record::*member;
};

template <typename T>
concept Described = requires { Schema<T>::fields; };

template <typename T>
struct Decoded {
  T value{};
  std::optional<base::Error> error;
};

namespace detail {

bool KeyMatchesFolded(std::string_view a, std::string_view b);
std::string_view KindOf(const nlohmann::json& j);
base::Error TypeError(std::string_view jsonKind, std::string_view where, std::string_view goType);
base::Error SyntaxError(std::string_view text, const nlohmann::json::parse_error& e);
base::Error RangeError(const nlohmann::json::out_of_range& e);

template <typename T>
std::string TypeName() {
  if constexpr (std::same_as<T, std::string>) return "string";
  else if constexpr (std::same_as<T, bool>) return "bool";
  else if constexpr (std::same_as<T, double>) return "float64";
  else if constexpr (std::integral<T>) return (std::is_signed_v<T> ? "int" : "uint") + std::to_string(8 * sizeof(T));
  else if constexpr (Described<T>) return "main." + std::string(Schema<T>::name);
  else if constexpr (requires { typename T::value_type; }) return "[]" + TypeName<typename T::value_type>();
  else return "interface {}";
}

// Where a value sits, for error texts: "Go value", or "Go struct field Record.key". Only a
// reported error spells it out, so a long list decodes without a text per field.
struct Where {
  std::string_view record;  // empty for the value decoded as a whole
  std::string_view field;

  std::string Text() const {
    if (record.empty()) return "Go value";
    return "Go struct field " + std::string(record) + "." + std::string(field);
  }
};

struct Context {
  std::optional<base::Error> first;
  void Report(base::Error e) {
    if (!first) first = std::move(e);
  }
};

template <typename T>
void DecodeValue(const nlohmann::json& j, T& out, const Where& where, Context& ctx);

template <typename T>
void DecodeRecord(const nlohmann::json& j, T& out, const Where& where, Context& ctx) {
  if (!j.is_object()) {
    ctx.Report(TypeError(KindOf(j), where.Text(), TypeName<T>()));
    return;
  }
  for (const auto& [key, value] : j.items()) {
    bool matched = false;
    auto tryField = [&](const auto& field, bool exact) {
      if (matched) return;
      if (exact ? field.key != key : !KeyMatchesFolded(field.key, key)) return;
      matched = true;
      DecodeValue(value, out.*(field.member), Where{Schema<T>::name, field.key}, ctx);
    };
    std::apply([&](const auto&... f) { (tryField(f, true), ...); }, Schema<T>::fields);
    std::apply([&](const auto&... f) { (tryField(f, false), ...); }, Schema<T>::fields);
  }
}

template <typename T>
void DecodeValue(const nlohmann::json& j, T& out, const Where& where, Context& ctx) {
  if (j.is_null()) return;  // null leaves the value as it was
  if constexpr (std::same_as<T, nlohmann::json>) {
    out = j;
  } else if constexpr (std::same_as<T, std::string>) {
    if (j.is_string()) out = j.get<std::string>();
    else ctx.Report(TypeError(KindOf(j), where.Text(), TypeName<T>()));
  } else if constexpr (std::same_as<T, bool>) {
    if (j.is_boolean()) out = j.get<bool>();
    else ctx.Report(TypeError(KindOf(j), where.Text(), TypeName<T>()));
  } else if constexpr (std::floating_point<T>) {
    if (j.is_number()) out = j.get<T>();
    else ctx.Report(TypeError(KindOf(j), where.Text(), TypeName<T>()));
  } else if constexpr (std::integral<T>) {
    const bool fits = (j.is_number_integer() && std::is_signed_v<T> &&
                       j.get<std::int64_t>() >= std::numeric_limits<T>::min() &&
                       j.get<std::int64_t>() <= std::numeric_limits<T>::max()) ||
                      (j.is_number_unsigned() && j.get<std::uint64_t>() <= std::numeric_limits<T>::max()) ||
                      (j.is_number_integer() && !std::is_signed_v<T> && j.get<std::int64_t>() >= 0 &&
                       static_cast<std::uint64_t>(j.get<std::int64_t>()) <= std::numeric_limits<T>::max());
    if (fits) out = j.get<T>();
    else ctx.Report(TypeError(j.is_number() ? "number " + j.dump() : std::string(KindOf(j)), where.Text(), TypeName<T>()));
  } else if constexpr (Described<T>) {
    DecodeRecord(j, out, where, ctx);
  } else {
    if (!j.is_array()) {
      ctx.Report(TypeError(KindOf(j), where.Text(), TypeName<T>()));
      return;
    }
    out.clear();
    for (const auto& element : j) {
      typename T::value_type item{};
      DecodeValue(element, item, where, ctx);
      out.push_back(std::move(item));
    }
  }
}

}  // namespace detail

// Decodes text into a T, filling what can be filled; `error` holds the first problem.
template <typename T>
Decoded<T> DecodePartial(std::string_view text) {
  Decoded<T> result;
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    result.error = detail::SyntaxError(text, e);
    return result;
  } catch (const nlohmann::json::out_of_range& e) {
    result.error = detail::RangeError(e);
    return result;
  }
  detail::Context ctx;
  detail::DecodeValue(j, result.value, detail::Where{}, ctx);
  result.error = std::move(ctx.first);
  return result;
}

// Decodes text into a T; any problem fails the decode.
template <typename T>
base::Result<T> Decode(std::string_view text) {
  Decoded<T> d = DecodePartial<T>(text);
  if (d.error) return base::Fail(*d.error);
  return std::move(d.value);
}

// Decodes the first JSON value of text into a T, as a stream decoder reads one value: what follows
// that value is not read. Any problem fails the decode.
template <typename T>
base::Result<T> DecodeFirst(std::string_view text) {
  nlohmann::json j;
  try {
    std::istringstream in{std::string(text)};
    in >> j;
  } catch (const nlohmann::json::parse_error& e) {
    return base::Fail(detail::SyntaxError(text, e));
  } catch (const nlohmann::json::out_of_range& e) {
    return base::Fail(detail::RangeError(e));
  }
  T value{};
  detail::Context ctx;
  detail::DecodeValue(j, value, detail::Where{}, ctx);
  if (ctx.first) return base::Fail(*ctx.first);
  return value;
}

// Serialises as Go's encoder does: no spaces, and <, >, & and U+2028/U+2029 escaped.
std::string Encode(const nlohmann::ordered_json& j);

}  // namespace json
