#include "wireguard/KeyAgreement.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "config/Config.h"
#include "platform/base/Hex.h"
#include "platform/crypto/Hkdf.h"
#include "wireguard/KeyServiceFixture.h"
#include "wireguard/utils/ServiceLimits.h"

using namespace std::chrono_literals;
using testsupport::kKeyServiceToken;
using testsupport::PublicKeyReply;
using testsupport::Reply;
using testsupport::ScriptedReply;

namespace {

class KeyAgreementTest : public testsupport::KeyServiceTest {
 protected:
  // The preshared key the key service derives from the ciphertext it was sent.
  std::vector<std::uint8_t> ServiceSideKey(const std::string& ciphertextBody) {
    const auto body = nlohmann::json::parse(ciphertextBody);
    const auto ciphertext = base::Base64Decode(body.at("ciphertext").get<std::string>());
    EXPECT_TRUE(ciphertext);
    EXPECT_EQ(ciphertext->size(), crypto::mlkem1024::kCiphertextSize);
    const auto secret = crypto::mlkem1024::Decapsulate(keys.decapsulationKey.Span(), *ciphertext);
    EXPECT_TRUE(secret);
    auto key = crypto::HKDF(secret->Span(), Bytes(config::KEMSalt), Bytes(config::KEMInfo), 32);
    return {key->begin(), key->end()};
  }

  static crypto::ByteView Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }
};

bool IsPresharedKeyText(const std::string& text) { return std::regex_match(text, std::regex("[0-9a-f]{64}")); }

// Every needle, in this order, somewhere in the text.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& needles) {
  std::size_t at = 0;
  for (const auto& needle : needles) {
    const std::size_t found = text.find(needle, at);
    ASSERT_NE(found, std::string::npos) << "missing \"" << needle << "\" in:\n" << text;
    at = found + needle.size();
  }
}

}  // namespace

TEST_F(KeyAgreementTest, EachExchangeDerivesTheKeyTheServiceDerives) {
  server.Script("GET", "/kem/public-key", Reply(200, PublicKeyReply(keys.encapsulationKey)));
  server.Script("POST", "/kem/ciphertext", Reply(200, R"({"UID":"c0ffee-42","note":[1,2]})"));
  std::vector<std::string> seen;
  for (int round = 0; round < 2; ++round) {
    const auto result = wireguard::performHandshake();
    EXPECT_EQ(result.uid, "c0ffee-42");
    ASSERT_TRUE(IsPresharedKeyText(result.presharedKey)) << result.presharedKey;
    const auto posts = server.Requests();
    ASSERT_EQ(posts.size(), 2u * (round + 1));
    const auto expected = ServiceSideKey(posts.back().body);
    EXPECT_EQ(result.presharedKey, base::HexEncode(expected));
    const auto stored = testsupport::DerivedKeyNow();
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), expected.begin(), expected.end()));
    seen.push_back(result.presharedKey);
  }
  EXPECT_NE(seen[0], seen[1]) << "fresh randomness gives every connection its own key";
}

TEST_F(KeyAgreementTest, RequestsCarryTheTokenAndTheBase64Ciphertext) {
  server.Script("GET", "/kem/public-key", Reply(200, PublicKeyReply(keys.encapsulationKey)));
  server.Script("POST", "/kem/ciphertext", Reply(200, R"({"UID":"u-1"})"));
  ASSERT_FALSE(wireguard::performHandshake().presharedKey.empty());
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/kem/public-key");
  EXPECT_EQ(requests[0].Header("token"), kKeyServiceToken);
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/kem/ciphertext");
  EXPECT_EQ(requests[1].Header("token"), kKeyServiceToken);
  EXPECT_EQ(requests[1].Header("Content-Type"), std::nullopt);
  EXPECT_TRUE(std::regex_match(requests[1].body, std::regex(R"(\{"ciphertext":"[A-Za-z0-9+/]{2091}="\})")))
      << requests[1].body;  // 1568 bytes: 2092 characters with one "=" of fill
}

TEST_F(KeyAgreementTest, LogAndStandardOutputHoldNoSecret) {
  server.Script("GET", "/kem/public-key", Reply(200, PublicKeyReply(keys.encapsulationKey)));
  server.Script("POST", "/kem/ciphertext", Reply(200, R"({"UID":"u-2"})"));
  testsupport::LogCapture log;
  testing::internal::CaptureStdout();
  const auto result = wireguard::performHandshake();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(IsPresharedKeyText(result.presharedKey));

  const auto ciphertext = base::Base64Decode(nlohmann::json::parse(server.Requests()[1].body).at("ciphertext").get<std::string>());
  const auto secret = crypto::mlkem1024::Decapsulate(keys.decapsulationKey.Span(), *ciphertext);
  const auto psk = ServiceSideKey(server.Requests()[1].body);
  const std::vector<std::string> secrets = {
      kKeyServiceToken,          result.presharedKey,           base::Base64Encode(psk),
      base::HexEncode(secret->Span()), base::Base64Encode(secret->Span()),
  };
  const std::string text = log.Text();
  for (const auto& s : secrets) {
    EXPECT_EQ(text.find(s), std::string::npos) << "log holds a secret";
    EXPECT_EQ(out.find(s), std::string::npos) << "standard output holds a secret";
  }
  EXPECT_EQ(out, "PSK computed successfully using HKDF!\n");
  const std::string port = std::to_string(server.Port());
  ExpectInOrder(text, {"ENDPOINT: http://127.0.0.1\n", "REGISTER_PORT: " + port + "\n",
                       "GET URL: http://127.0.0.1:" + port + "/kem/public-key\n", "Server response: {\"UID\":\"u-2\"}\n",
                       "\033[32mHandshake Successful\033[0m\n"});
}

TEST_F(KeyAgreementTest, FailureTable) {
  const std::string validKey = PublicKeyReply(keys.encapsulationKey);
  const std::vector<std::uint8_t> key(keys.encapsulationKey.begin(), keys.encapsulationKey.end());
  std::vector<std::uint8_t> shortKey(key.begin(), key.end() - 1), longKey = key;
  longKey.push_back(0);
  const std::vector<std::uint8_t> outOfRange(crypto::mlkem1024::kEncapsulationKeySize, 0xFF);
  const std::string notOk = "Not able to get response from key server, please try after sometime";
  const ScriptedReply uidOk = Reply(200, R"({"UID":"u-3"})");

  struct Case {
    const char* name;
    ScriptedReply keyReply;
    ScriptedReply uidReply;
    std::vector<std::string> messages;  // in order; the last may be a prefix of the full text
    const char* uid;                    // nullptr: the exchange fails
  };
  const std::vector<Case> cases = {
      {"500 not JSON", Reply(500, "<html>oops</html>"), uidOk,
       {notOk, "Failed to decode response body: invalid character '<' at offset 0"}, nullptr},
      {"200 not JSON", Reply(200, "serverPK=AAAA"), uidOk, {"Failed to decode response body: invalid character"}, nullptr},
      {"serverPK a number", Reply(200, R"({"serverPK":12})"), uidOk,
       {"Failed to decode response body: json: cannot unmarshal number into Go struct field ServerResponse.serverPK "
        "of type string"},
       nullptr},
      {"serverPK not Base64", Reply(200, R"({"serverPK":"AA*A"})"), uidOk,
       {"Failed to decode response body: illegal base64 data at input byte 2"}, nullptr},
      {"key body cut short", {.status = 200, .body = validKey.substr(0, 100), .truncateBody = true}, uidOk,
       {"Failed to decode response body: "}, nullptr},
      {"1567-byte key", Reply(200, PublicKeyReply(shortKey)), uidOk,
       {"Failed to unpack server public key: invalid ML-KEM-1024 encapsulation key: 1567 bytes, want 1568"}, nullptr},
      {"1569-byte key", Reply(200, PublicKeyReply(longKey)), uidOk,
       {"Failed to unpack server public key: invalid ML-KEM-1024 encapsulation key: 1569 bytes, want 1568"}, nullptr},
      {"missing serverPK", Reply(200, R"({"serverpk_old":"x"})"), uidOk,
       {"Failed to unpack server public key: invalid ML-KEM-1024 encapsulation key: 0 bytes, want 1568"}, nullptr},
      {"coefficient not below q", Reply(200, PublicKeyReply(outOfRange)), uidOk,
       {"Failed to unpack server public key: invalid ML-KEM-1024 encapsulation key: coefficient not below the "
        "modulus"},
       nullptr},
      {"404 with a valid key", Reply(404, validKey), uidOk, {notOk, "Handshake Successful"}, "u-3"},
      {"key in other letter case", Reply(200, R"({"SERVERPK":")" + base::Base64Encode(key) + "\"}"), uidOk,
       {"Handshake Successful"}, "u-3"},
      {"ciphertext 201", Reply(200, validKey), Reply(201, R"({"UID":"u-3"})"),
       {"Unexpected server response: 201 Created"}, nullptr},
      {"ciphertext 500", Reply(200, validKey), {.status = 500, .body = "x", .reason = "Broken"},
       {"Unexpected server response: 500 Internal Server Error"}, nullptr},
      {"ciphertext body cut short", Reply(200, validKey), {.status = 200, .body = "{\"UID\"", .truncateBody = true},
       {"Failed to read server response: "}, nullptr},
      {"ciphertext reply not JSON", Reply(200, validKey), Reply(200, "UID=u-3"),
       {"Failed to parse JSON response: invalid character 'U' at offset 0"}, nullptr},
      {"ciphertext reply an array", Reply(200, validKey), Reply(200, R"(["UID","u-3"])"),
       {"Failed to parse JSON response: json: cannot unmarshal array into Go value of type map[string]interface {}"},
       nullptr},
      {"UID missing", Reply(200, validKey), Reply(200, R"({"uid":"u-3"})"),
       {"UID not found in server response or invalid type"}, nullptr},
      {"UID a number", Reply(200, validKey), Reply(200, R"({"UID":42})"),
       {"UID not found in server response or invalid type"}, nullptr},
      {"UID null", Reply(200, validKey), Reply(200, R"({"UID":null})"),
       {"UID not found in server response or invalid type"}, nullptr},
      {"reply null", Reply(200, validKey), Reply(200, "null"), {"UID not found in server response or invalid type"},
       nullptr},
      {"UID empty", Reply(200, validKey), Reply(200, R"({"UID":""})"), {"Handshake Successful"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::HttpTestServer service;
    testsupport::PointKeyServiceAt("127.0.0.1", std::to_string(service.Port()));
    service.Script("GET", "/kem/public-key", c.keyReply);
    service.Script("POST", "/kem/ciphertext", c.uidReply);
    {
      std::lock_guard lock(utils::SettingsMutex);
      wireguard::derivedKey = kMarker;
    }
    testsupport::LogCapture log;
    testing::internal::CaptureStdout();
    const auto result = wireguard::performHandshake();
    const std::string out = testing::internal::GetCapturedStdout();
    ExpectInOrder(log.Text(), c.messages);
    if (c.uid == nullptr) {
      EXPECT_EQ(result.uid, "");
      EXPECT_EQ(result.presharedKey, "");
      EXPECT_EQ(testsupport::DerivedKeyNow(), kMarker);
      EXPECT_EQ(out, "");
      EXPECT_EQ(log.Text().find("Handshake Successful"), std::string::npos);
    } else {
      EXPECT_EQ(result.uid, c.uid);
      EXPECT_TRUE(IsPresharedKeyText(result.presharedKey));
      EXPECT_NE(testsupport::DerivedKeyNow(), kMarker);
    }
    if (c.messages.front() != notOk) {
      EXPECT_EQ(log.Text().find(notOk), std::string::npos);
    }
  }
}

TEST_F(KeyAgreementTest, TransportFailuresOfEitherRequest) {
  const std::string closed = std::to_string(testsupport::ClosedLoopbackPort());
  struct Case {
    std::string endpoint;
    std::string port;
    std::string message;
  };
  server.Script("GET", "/kem/public-key", Reply(200, PublicKeyReply(keys.encapsulationKey)));
  server.Script("POST", "/kem/ciphertext", {.hangUp = true});
  const std::string port = std::to_string(server.Port());
  const Case cases[] = {
      {"127.0.0.1", closed, "please check your internet connection"},
      {"bad host", "4000", "please check your internet connection"},
      {"127.0.0.1", port,
       "Failed to send POST request: Post \"http://127.0.0.1:" + port + "/kem/ciphertext\": "},
  };
  for (const Case& c : cases) {
    testsupport::PointKeyServiceAt(c.endpoint, c.port);
    testsupport::LogCapture log;
    const auto result = wireguard::performHandshake();
    EXPECT_EQ(result.uid, "");
    EXPECT_EQ(result.presharedKey, "");
    EXPECT_NE(log.Text().find(c.message), std::string::npos) << log.Text();
    EXPECT_EQ(testsupport::DerivedKeyNow(), kMarker);
  }
}

TEST_F(KeyAgreementTest, BaseAddressRuleShapesBothUrls) {
  const std::string closed = std::to_string(testsupport::ClosedLoopbackPort());
  const std::pair<std::string, std::string> cases[] = {
      {"127.0.0.1", "GET URL: http://127.0.0.1:" + closed + "/kem/public-key\n"},
      {"https://127.0.0.1", "GET URL: https://127.0.0.1:" + closed + "/kem/public-key\n"},
      {"http://localhost", "GET URL: http://localhost:" + closed + "/kem/public-key\n"},
      {"HTTPS://127.0.0.1", "GET URL: http://HTTPS://127.0.0.1:" + closed + "/kem/public-key\n"},
  };
  for (const auto& [endpoint, line] : cases) {
    testsupport::PointKeyServiceAt(endpoint, closed);
    testsupport::LogCapture log;
    EXPECT_EQ(wireguard::performHandshake().presharedKey, "");
    EXPECT_NE(log.Text().find(line), std::string::npos) << log.Text();
  }
  // The ciphertext goes to the same base and port.
  server.Script("GET", "/kem/public-key", Reply(200, PublicKeyReply(keys.encapsulationKey)));
  server.Script("POST", "/kem/ciphertext", Reply(200, R"({"UID":"u"})"));
  testsupport::PointKeyServiceAt("http://127.0.0.1", std::to_string(server.Port()));
  ASSERT_FALSE(wireguard::performHandshake().presharedKey.empty());
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/kem/ciphertext");
}

// A limit that expires after the reply head is the request's transport failure too, never a body
// that failed to decode.
TEST_F(KeyAgreementTest, KeyServiceThatStallsFailsAtTheTimeLimit) {
  const std::string validKey = PublicKeyReply(keys.encapsulationKey);
  const std::string port = std::to_string(server.Port());
  const struct {
    const char* name;
    ScriptedReply keyReply;
    ScriptedReply uidReply;
    std::string message;
    const char* notMessage;
  } cases[] = {
      {"no key reply", {.status = 200, .body = "{}", .delay = 1h}, Reply(200, "{}"),
       "please check your internet connection", "Failed to decode response body"},
      {"key body held back", {.status = 200, .body = validKey.substr(0, 100), .truncateBody = true, .holdBody = true},
       Reply(200, "{}"), "please check your internet connection", "Failed to decode response body"},
      {"UID body held back", Reply(200, validKey), {.status = 200, .body = R"({"UID")", .truncateBody = true, .holdBody = true},
       "Failed to send POST request: Post \"http://127.0.0.1:" + port + "/kem/ciphertext\": ",
       "Failed to read server response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Script("GET", "/kem/public-key", c.keyReply);
    server.Script("POST", "/kem/ciphertext", c.uidReply);
    testsupport::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    const auto result = wireguard::performHandshake();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.presharedKey, "");
    EXPECT_NE(log.Text().find(c.message), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find(c.notMessage), std::string::npos) << log.Text();
    EXPECT_GE(elapsed, utils::KeyServiceLimits.total);
    EXPECT_LT(elapsed, 2 * utils::KeyServiceLimits.total + 3s);
  }
}
