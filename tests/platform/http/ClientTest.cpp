#include "platform/http/Client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "support/HttpTestServer.h"

using namespace std::chrono_literals;
using testsupport::HttpTestServer;
using testsupport::Reply;

namespace {

const http::Limits kLimits{2s, 5s};

http::Request Build(std::string method, const std::string& url, std::string body = {}) {
  auto request = http::NewRequest(std::move(method), url, std::move(body));
  EXPECT_TRUE(request) << request.error().Message();
  return request.value_or(http::Request{});
}

}  // namespace

TEST(HttpClient, GetCarriesHeadersAndReturnsStatusAndBody) {
  HttpTestServer server;
  server.Script("GET", "/kem/public-key", Reply(200, R"({"serverPK":"AAAA"})"));
  http::Request request = Build("GET", "http://" + server.Address() + "/kem/public-key");
  request.SetHeader("token", "jwt-value");
  request.SetHeader("X-Empty", "");

  const auto response = http::Send(request, kLimits);
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->statusCode, 200);
  EXPECT_EQ(response->Status(), "200 OK");
  ASSERT_TRUE(response->body);
  EXPECT_EQ(*response->body, R"({"serverPK":"AAAA"})");

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/kem/public-key");
  EXPECT_EQ(requests[0].Header("token"), "jwt-value");
  EXPECT_EQ(requests[0].Header("X-Empty"), "");
  EXPECT_EQ(requests[0].Header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[0].body, "");
}

TEST(HttpClient, PostSendsBodyBytesWithOnlyTheContentTypeAsked) {
  HttpTestServer server;
  server.Script("POST", "/plain", Reply(200, "ok"));
  server.Script("POST", "/json", Reply(200, "ok"));
  const std::string large(3000, 'x');  // large enough that a client might ask for "100 Continue"
  const std::string small = "{\n\t\"uid\": \"u\"\n    }";

  const auto plain = http::Send(Build("POST", "http://" + server.Address() + "/plain", large), kLimits);
  ASSERT_TRUE(plain) << plain.error().Message();
  http::Request typed = Build("POST", "http://" + server.Address() + "/json", small);
  typed.SetHeader("Content-Type", "application/json");
  const auto json = http::Send(typed, kLimits);
  ASSERT_TRUE(json) << json.error().Message();

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, large);
  EXPECT_EQ(requests[0].Header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[0].Header("Expect"), std::nullopt);
  EXPECT_EQ(requests[1].body, small);
  EXPECT_EQ(requests[1].Header("Content-Type"), "application/json");
}

TEST(HttpClient, StatusTextIsTheStandardPhraseWhateverTheServerWrites) {
  HttpTestServer server;
  server.Script("POST", "/kem/ciphertext", {.status = 201, .body = "{}", .reason = "Made It"});
  const auto response = http::Send(Build("POST", "http://" + server.Address() + "/kem/ciphertext", "{}"), kLimits);
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->statusCode, 201);
  EXPECT_EQ(response->Status(), "201 Created");
}

TEST(HttpClient, UrlsThatCannotMakeARequest) {
  for (const std::string& url : std::vector<std::string>{"http://203.0.113.7 :4000/kem/public-key", "ftp://203.0.113.7/x",
                                "file:///etc/passwd", "203.0.113.7:4000/kem/public-key", "",
                                std::string("http://a\0b/", 11)}) {
    const auto request = http::NewRequest("GET", url);
    ASSERT_FALSE(request) << url;
    EXPECT_TRUE(request.error().Message().starts_with("parse \"")) << request.error().Message();
  }
  EXPECT_FALSE(http::NewRequest("G ET", "http://127.0.0.1/"));
  EXPECT_TRUE(http::NewRequest("POST", "https://example.test:4000/kem/ciphertext"));
}

TEST(HttpClient, NoListenerIsATransportFailureNamingMethodAndUrl) {
  const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort()) + "/kem/public-key";
  const auto response = http::Send(Build("GET", url), kLimits);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().Message().starts_with("Get \"" + url + "\": ")) << response.error().Message();
}

// An empty server address makes such a URL (the watchdog's peer removal before any connect); it fails
// at once, without asking a name server that may never answer.
TEST(HttpClient, UrlWithoutAHostFailsUnsentWithoutAskingTheResolver) {
  const auto request = http::NewRequest("POST", "http:///peer/remove-peer");
  ASSERT_TRUE(request) << request.error().Message();
  const auto response = http::Send(*request, kLimits);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().Message(), "Post \"http:///peer/remove-peer\": http: no Host in request URL");
}

// Whether the limit expires before the reply head or while the body is held back, the request fails
// as a whole: a partial body is never handed on as the server's answer.
TEST(HttpClient, ExpiredTotalLimitIsATransportFailureBeforeOrAfterTheHead) {
  HttpTestServer server;
  server.Script("POST", "/slow", {.status = 200, .body = "late", .delay = 1h});
  server.Script("POST", "/held", {.status = 200, .body = R"({"serverPK":"AAAA)", .truncateBody = true, .holdBody = true});
  for (const char* target : {"/slow", "/held"}) {
    SCOPED_TRACE(target);
    const auto start = std::chrono::steady_clock::now();
    const auto response = http::Send(Build("POST", "http://" + server.Address() + target, "{}"), {1s, 400ms});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(response) << "status " << response->statusCode;
    EXPECT_TRUE(response.error().Message().starts_with("Post \"http://" + server.Address() + target + "\": "));
    EXPECT_NE(response.error().Message().find("timed out"), std::string::npos) << response.error().Message();
    EXPECT_GE(elapsed, 400ms);
    EXPECT_LT(elapsed, 3s);
  }
}

TEST(HttpClient, BodyCutShortOrTooLargeIsABodyFailureAfterTheHead) {
  HttpTestServer server;
  server.Script("GET", "/cut", {.status = 200, .body = "{\"partial\":", .truncateBody = true});
  server.Script("GET", "/huge", Reply(200, std::string(http::kMaxBodySize + 1, 'a')));
  server.Script("GET", "/limit", Reply(200, std::string(http::kMaxBodySize, 'a')));

  for (const char* target : {"/cut", "/huge"}) {
    const auto response = http::Send(Build("GET", "http://" + server.Address() + target), kLimits);
    ASSERT_TRUE(response) << target << ": " << response.error().Message();
    EXPECT_EQ(response->statusCode, 200);
    ASSERT_FALSE(response->body) << target;
    EXPECT_FALSE(response->body.error().Message().empty());
  }
  const auto atLimit = http::Send(Build("GET", "http://" + server.Address() + "/limit"), kLimits);
  ASSERT_TRUE(atLimit && atLimit->body);
  EXPECT_EQ(atLimit->body->size(), http::kMaxBodySize);
}

TEST(HttpClient, HeaderValueThatWouldStartAnotherLineIsRefusedUnsent) {
  HttpTestServer server;
  for (const std::string& value : std::vector<std::string>{"a\r\nX-Injected: 1", "a\nb", std::string("a\0b", 3)}) {
    http::Request request = Build("GET", "http://" + server.Address() + "/x");
    request.SetHeader("token", value);
    const auto response = http::Send(request, kLimits);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().Message(),
              "Get \"http://" + server.Address() + "/x\": invalid header field value for \"token\"");
  }
  http::Request badName = Build("GET", "http://" + server.Address() + "/x");
  badName.SetHeader("to ken", "v");
  EXPECT_FALSE(http::Send(badName, kLimits));
  EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpClient, ProxySettingsOfTheEnvironmentAreNotFollowed) {
  HttpTestServer server;
  server.Script("GET", "/direct", Reply(200, "direct"));
  const std::string proxy = "http://127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort());
  setenv("http_proxy", proxy.c_str(), 1);
  setenv("HTTP_PROXY", proxy.c_str(), 1);
  setenv("ALL_PROXY", proxy.c_str(), 1);
  const auto response = http::Send(Build("GET", "http://" + server.Address() + "/direct"), kLimits);
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  unsetenv("ALL_PROXY");
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->body.value_or(""), "direct");
}
