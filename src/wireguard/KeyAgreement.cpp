#include "wireguard/KeyAgreement.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "config/Config.h"
#include "platform/base/Base64.h"
#include "platform/base/Hex.h"
#include "platform/base/Log.h"
#include "platform/crypto/Hkdf.h"
#include "platform/crypto/MlKem.h"
#include "platform/http/Client.h"
#include "wireguard/State.h"
#include "wireguard/utils/SendMessage.h"
#include "wireguard/utils/ServiceBaseURL.h"
#include "wireguard/utils/ServiceLimits.h"
#include "wireguard/utils/Settings.h"

namespace wireguard {
namespace {

constexpr std::size_t kPresharedKeySize = 32;

crypto::ByteView Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The encapsulation key out of the public-key reply body; a body that could not be read fails too.
base::Result<std::vector<std::uint8_t>> DecodeServerKey(const base::Result<std::string>& body) {
  if (!body) return base::Fail(body.error());
  auto reply = json::Decode<ServerResponse>(*body);
  if (!reply) return base::Fail(reply.error());
  return base::Base64Decode(reply->ServerPK);
}

// The ciphertext reply as a JSON object (null reads as an empty one, as a map decoder has it).
base::Result<nlohmann::json> ParseObject(std::string_view body) {
  auto parsed = json::Decode<nlohmann::json>(body);
  if (!parsed) return parsed;
  if (!parsed->is_object() && !parsed->is_null()) {
    return base::Fail(json::detail::TypeError(json::detail::KindOf(*parsed), "Go value", "map[string]interface {}"));
  }
  return parsed;
}

// Step A: the server's encapsulation key, or nothing once the user has been told why.
std::optional<std::vector<std::uint8_t>> fetchServerKey(const std::string& url, const std::string& token) {
  base::Logf("GET URL: {}\n", url);
  auto request = http::NewRequest("GET", url);
  if (!request) {
    utils::SendMessage("please check your internet connection");
    return std::nullopt;
  }
  request->SetHeader("token", token);
  auto reply = http::Send(*request, utils::KeyServiceLimits);
  if (!reply) {
    utils::SendMessage("please check your internet connection");
    return std::nullopt;
  }
  if (reply->statusCode != 200) {
    // Told, but not the end: a body that still holds a key completes the exchange.
    utils::SendMessage("Not able to get response from key server, please try after sometime");
  }
  auto key = DecodeServerKey(reply->body);
  if (!key) {
    utils::SendMessage(fmt::format("Failed to decode response body: {}", key.error().Message()));
    return std::nullopt;
  }
  return std::move(*key);
}

// Step B: the UID the service gives for the ciphertext, or nothing once the user has been told why.
std::optional<std::string> deliverCiphertext(const std::string& url, std::span<const std::uint8_t> ciphertext,
                                             const std::string& token) {
  nlohmann::ordered_json payload;
  payload["ciphertext"] = base::Base64Encode(ciphertext);
  auto request = http::NewRequest("POST", url, json::Encode(payload));
  if (!request) {
    utils::SendMessage(fmt::format("Failed to create POST request: {}", request.error().Message()));
    return std::nullopt;
  }
  request->SetHeader("token", token);
  auto reply = http::Send(*request, utils::KeyServiceLimits);
  if (!reply) {
    utils::SendMessage(fmt::format("Failed to send POST request: {}", reply.error().Message()));
    return std::nullopt;
  }
  if (reply->statusCode != 200) {
    utils::SendMessage(fmt::format("Unexpected server response: {}", reply->Status()));
    return std::nullopt;
  }
  if (!reply->body) {
    utils::SendMessage(fmt::format("Failed to read server response: {}", reply->body.error().Message()));
    return std::nullopt;
  }
  base::Logf("Server response: {}\n", *reply->body);
  auto object = ParseObject(*reply->body);
  if (!object) {
    utils::SendMessage(fmt::format("Failed to parse JSON response: {}", object.error().Message()));
    return std::nullopt;
  }
  const auto uid = object->is_object() ? object->find("UID") : object->end();
  if (uid == object->end() || !uid->is_string()) {
    utils::SendMessage("UID not found in server response or invalid type");
    return std::nullopt;
  }
  return uid->get<std::string>();
}

}  // namespace

HandshakeResult performHandshake() {
  std::string endpoint, port, token;
  {
    std::lock_guard lock(utils::SettingsMutex);
    endpoint = utils::WGServerConfig.KeyServerEndpoint;
    port = utils::WGServerConfig.KeyServerPort;
    token = utils::WGServerConfig.JWTToken;
  }
  const std::string baseURL = utils::ServiceBaseURL(endpoint);
  base::Logf("ENDPOINT: {}\n", baseURL);
  base::Logf("REGISTER_PORT: {}\n", port);

  const auto serverKey = fetchServerKey(fmt::format("{}:{}/kem/public-key", baseURL, port), token);
  if (!serverKey) return {};
  auto encapsulation = crypto::mlkem1024::Encapsulate(*serverKey);
  if (!encapsulation) {
    utils::SendMessage(fmt::format("Failed to unpack server public key: {}", encapsulation.error().Message()));
    return {};
  }
  auto uid = deliverCiphertext(fmt::format("{}:{}/kem/ciphertext", baseURL, port), encapsulation->ciphertext, token);
  if (!uid) return {};
  base::Logf("\033[32mHandshake Successful\033[0m\n");

  // 32 bytes is one HKDF block: the derivation cannot fail.
  const crypto::SecretBuffer key = crypto::HKDF(encapsulation->sharedSecret.Span(), Bytes(config::KEMSalt),
                                                Bytes(config::KEMInfo), kPresharedKeySize)
                                       .value();
  {
    std::lock_guard lock(utils::SettingsMutex);
    std::copy_n(key.begin(), kPresharedKeySize, derivedKey.begin());
  }
  base::Console("PSK computed successfully using HKDF!");
  return {std::move(*uid), base::HexEncode(key)};
}

}  // namespace wireguard
