// libFuzzer target: any bytes decoded as each record the control channel carries: the control
// message, a server list ("set-servers"), one server ("set-selected-server") and a split-tunnel
// list ("send-ips"). Checked on every input and record type:
//  - Decode fails exactly when DecodePartial reports a problem, and otherwise agrees on the value;
//  - a record that decodes, written back as JSON, decodes to the same record, with its keys as
//    declared and with them in upper case.
#include <cctype>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/json/Json.h"
#include "webSocket/WebSocketMessage.h"
#include "wireguard/utils/Server.h"

namespace {

void Require(bool holds, std::string_view record, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "json decoding property violated for %.*s: %s\n", static_cast<int>(record.size()),
               record.data(), what);
  std::abort();
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The JSON a writer of the record sends.
template <typename T>
nlohmann::ordered_json ToJson(const T& value, bool upperKeys) {
  if constexpr (json::Described<T>) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    std::apply(
        [&](const auto&... field) {
          ((object[upperKeys ? Upper(field.key) : std::string(field.key)] = ToJson(value.*(field.member), upperKeys)),
           ...);
        },
        json::Schema<T>::fields);
    return object;
  } else if constexpr (std::same_as<T, std::string> || std::same_as<T, bool>) {
    return value;
  } else {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& element : value) array.push_back(ToJson(element, upperKeys));
    return array;
  }
}

template <typename T>
void Check(std::string_view text, std::string_view record) {
  const json::Decoded<T> partial = json::DecodePartial<T>(text);
  const base::Result<T> strict = json::Decode<T>(text);
  Require(strict.has_value() == !partial.error.has_value(), record, "Decode and DecodePartial disagree on failure");
  if (!strict) {
    Require(strict.error().Message() == partial.error->Message(), record, "Decode and DecodePartial report apart");
    return;
  }
  Require(*strict == partial.value, record, "Decode and DecodePartial disagree on the value");
  for (const bool upperKeys : {false, true}) {
    const auto again = json::Decode<T>(json::Encode(ToJson(*strict, upperKeys)));
    Require(again.has_value() && *again == *strict, record, "record does not survive writing and reading back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Check<webSocket::WebSocketMessage>(text, "WebSocketMessage");
  Check<std::vector<utils::Server>>(text, "[]Server");
  Check<utils::Server>(text, "Server");
  Check<std::vector<webSocket::IP>>(text, "[]IP");
  return 0;
}
