#pragma once
#include <string>
#include <tuple>

#include "platform/json/Json.h"

namespace webSocket {

// One command from the user interface.
struct WebSocketMessage {
  std::string Name;
  std::string Value;
  std::string Option;

  bool operator==(const WebSocketMessage&) const = default;
};

// One split-tunnel entry as the user typed it.
struct IP {
  std::string Ip;
  bool Active = false;

  bool operator==(const IP&) const = default;
};

}  // namespace webSocket

template <>
struct json::Schema<webSocket::WebSocketMessage> {
  static constexpr std::string_view name = "WebSocketMessage";
  static constexpr auto fields = std::tuple{Field{"Name", &webSocket::WebSocketMessage::Name},
                                            Field{"Value", &webSocket::WebSocketMessage::Value},
                                            Field{"Option", &webSocket::WebSocketMessage::Option}};
};

template <>
struct json::Schema<webSocket::IP> {
  static constexpr std::string_view name = "IP";
  static constexpr auto fields = std::tuple{Field{"ip", &webSocket::IP::Ip}, Field{"active", &webSocket::IP::Active}};
};
