#include "wireguard/KeyAgreement.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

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

  // Step A: the server's encapsulation key.
  const std::string keyURL = fmt::format("{}:{}/kem/public-key", baseURL, port);
  base::Logf("GET URL: {}\n", keyURL);
  auto keyRequest = http::NewRequest("GET", keyURL);
  if (!keyRequest) {
    utils::SendMessage("please check your internet connection");
    return {};
  }
  keyRequest->SetHeader("token", token);
  auto keyReply = http::Send(*keyRequest, utils::KeyServiceLimits);
  if (!keyReply) {
    utils::SendMessage("please check your internet connection");
    return {};
  }
  if (keyReply->statusCode != 200) {
    utils::SendMessage("Not able to get response from key server, please try after sometime");
  }
  auto serverKey = DecodeServerKey(keyReply->body);
  if (!serverKey) {
    utils::SendMessage(fmt::format("Failed to decode response body: {}", serverKey.error().Message()));
    return {};
  }
  auto encapsulation = crypto::mlkem1024::Encapsulate(*serverKey);
  if (!encapsulation) {
    utils::SendMessage(fmt::format("Failed to unpack server public key: {}", encapsulation.error().Message()));
    return {};
  }

  // Step B: deliver the ciphertext, obtain the UID.
  nlohmann::ordered_json payload;
  payload["ciphertext"] = base::Base64Encode(encapsulation->ciphertext);
  auto ciphertextRequest =
      http::NewRequest("POST", fmt::format("{}:{}/kem/ciphertext", baseURL, port), json::Encode(payload));
  if (!ciphertextRequest) {
    utils::SendMessage(fmt::format("Failed to create POST request: {}", ciphertextRequest.error().Message()));
    return {};
  }
  ciphertextRequest->SetHeader("token", token);
  auto uidReply = http::Send(*ciphertextRequest, utils::KeyServiceLimits);
  if (!uidReply) {
    utils::SendMessage(fmt::format("Failed to send POST request: {}", uidReply.error().Message()));
    return {};
  }
  if (uidReply->statusCode != 200) {
    utils::SendMessage(fmt::format("Unexpected server response: {}", uidReply->Status()));
    return {};
  }
  if (!uidReply->body) {
    utils::SendMessage(fmt::format("Failed to read server response: {}", uidReply->body.error().Message()));
    return {};
  }
  base::Logf("Server response: {}\n", *uidReply->body);
  auto object = ParseObject(*uidReply->body);
  if (!object) {
    utils::SendMessage(fmt::format("Failed to parse JSON response: {}", object.error().Message()));
    return {};
  }
  const auto uid = object->is_object() ? object->find("UID") : object->end();
  if (!object->is_object() || uid == object->end() || !uid->is_string()) {
    utils::SendMessage("UID not found in server response or invalid type");
    return {};
  }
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
  return {uid->get<std::string>(), base::HexEncode(key)};
}

}  // namespace wireguard
