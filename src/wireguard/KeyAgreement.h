#pragma once
// The key agreement with the chosen server's key service: an ML-KEM-1024 encapsulation to the
// service's key, turned into the WireGuard preshared key with HKDF-SHA-256.
#include <string>
#include <tuple>

#include "platform/json/Json.h"

namespace wireguard {

// The public-key reply: "serverPK", the encapsulation key in standard Base64.
struct ServerResponse {
  std::string ServerPK;
};

struct HandshakeResult {
  std::string uid;           // as the key service sent it
  std::string presharedKey;  // 64 lower-case hex digits; a secret
};

// Runs the exchange with the key service named by the settings (KeyServerEndpoint, KeyServerPort,
// JWTToken). Every failure goes to the user through SendMessage and yields two empty texts. On
// success the derived bytes are also left in derivedKey.
HandshakeResult performHandshake();

}  // namespace wireguard

template <>
struct json::Schema<wireguard::ServerResponse> {
  static constexpr std::string_view name = "ServerResponse";
  static constexpr auto fields = std::tuple{Field{"serverPK", &wireguard::ServerResponse::ServerPK}};
};
