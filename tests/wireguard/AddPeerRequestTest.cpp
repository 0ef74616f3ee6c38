#include "wireguard/AddPeerRequest.h"

#include <gtest/gtest.h>

#include "wireguard/PeerServiceFixture.h"
#include "wireguard/utils/ServiceLimits.h"

using namespace std::chrono_literals;
using testsupport::kClientKey;
using testsupport::kToken;
using testsupport::kUid;
using testsupport::Reply;
using testsupport::ScriptedReply;

namespace {

class AddPeerRequestTest : public testsupport::PeerServiceTest {
 protected:
  void Answer(ScriptedReply reply) {
    server.Script("POST", "/peer/add-peer", std::move(reply));
    server.Script("POST", "/peer/add-peer-db-call", Reply(200, R"({"message":"recorded"})"));
  }
};

const char* kFullReply = R"({"message":"Peer added","assignedIP":"10.8.0.5/32","podName":"wg-node-7f9c",)"
                         R"("nodePort":"31820","externalIP":"198.51.100.20",)"
                         R"("serverPublicKey":"HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw="})";

}  // namespace

TEST_F(AddPeerRequestTest, PostsTheExactBodyToTheNormalisedBaseAndSendsTheNotice) {
  Answer(Reply(200, kFullReply));
  const auto result = wireguard::AddPeerRequest(kClientKey, server.Address());
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_EQ(result->serverPublicKey, "HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=");
  EXPECT_EQ(result->assignedIP, "10.8.0.5/32");
  EXPECT_EQ(result->podName, "wg-node-7f9c");
  EXPECT_EQ(result->nodePort, "31820");
  EXPECT_EQ(result->externalIP, "198.51.100.20");

  const auto add = server.WaitForRequest("/peer/add-peer", 1s);
  ASSERT_TRUE(add);
  EXPECT_EQ(add->body, testsupport::TwoFieldBody(kClientKey, kUid));
  EXPECT_EQ(add->Header("Content-Type"), "application/json");
  EXPECT_EQ(add->Header("token"), kToken);

  const auto notice = server.WaitForRequest("/peer/add-peer-db-call", 5s);
  ASSERT_TRUE(notice) << "the add notice never arrived";
  EXPECT_EQ(notice->body, testsupport::TwoFieldBody(kClientKey, kUid));
  EXPECT_EQ(notice->Header("Content-Type"), "application/json");
  EXPECT_EQ(notice->Header("token"), kToken);

  EXPECT_TRUE(log.WaitFor("Response Body: {\"message\":\"recorded\"} "));
  const std::string text = log.Text();
  EXPECT_NE(text.find("Status Code : 200\n"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("Response Body: ") + kFullReply + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(kToken), std::string::npos);
}

TEST_F(AddPeerRequestTest, RepliesThatParseCountWhateverTheirStatus) {
  struct Case {
    int status;
    const char* body;
    wireguard::PeerAssignment expected;
  };
  const Case cases[] = {
      {200, R"({"assignedIP":" 10.8.0.5 "})", {"", "10.8.0.5", "", "", ""}},
      {200, R"({"assignedIp":"10.8.0.6","PODNAME":"p","NodePort":"\t31820\n","other":[1,2]})",
       {"", "10.8.0.6", "p", "31820", ""}},
      {200, R"({"serverPublicKey":null,"externalIP":"198.51.100.20"})", {"", "", "", "", "198.51.100.20"}},
      {401, R"({"message":"unauthorized"})", {"", "", "", "", ""}},
      {500, R"({"assignedIP":"10.8.0.7"})", {"", "10.8.0.7", "", "", ""}},
  };
  for (const Case& c : cases) {
    testsupport::HttpTestServer service;
    service.Script("POST", "/peer/add-peer", Reply(c.status, c.body));
    const auto result = wireguard::AddPeerRequest(kClientKey, "http://" + service.Address());
    ASSERT_TRUE(result) << c.body << ": " << result.error().Message();
    EXPECT_EQ(result->serverPublicKey, c.expected.serverPublicKey) << c.body;
    EXPECT_EQ(result->assignedIP, c.expected.assignedIP) << c.body;
    EXPECT_EQ(result->podName, c.expected.podName) << c.body;
    EXPECT_EQ(result->nodePort, c.expected.nodePort) << c.body;
    EXPECT_EQ(result->externalIP, c.expected.externalIP) << c.body;
    EXPECT_TRUE(service.WaitForRequest("/peer/add-peer-db-call", 5s)) << "no notice after " << c.body;
  }
}

TEST_F(AddPeerRequestTest, RepliesThatDoNotParseFailAndSendNoNotice) {
  struct Case {
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {R"({"assignedIP":"10.8.0.5","nodePort":31820})",
       "failed to parse response: json: cannot unmarshal number into Go struct field AddPeerResponse.nodePort of "
       "type string"},
      {R"({"podName":["a"]})",
       "failed to parse response: json: cannot unmarshal array into Go struct field AddPeerResponse.podName of type "
       "string"},
      {"<html>bad gateway</html>", "failed to parse response: invalid character '<' at offset 0"},
      {"", "failed to parse response: unexpected end of JSON input"},
      {"[]", "failed to parse response: json: cannot unmarshal array into Go value of type main.AddPeerResponse"},
  };
  for (const Case& c : cases) {
    testsupport::HttpTestServer service;
    service.Script("POST", "/peer/add-peer", Reply(200, c.body));
    const auto result = wireguard::AddPeerRequest(kClientKey, service.Address());
    ASSERT_FALSE(result) << c.body;
    EXPECT_EQ(result.error().Message(), c.error);
    EXPECT_FALSE(service.WaitForRequest("/peer/add-peer-db-call", 300ms)) << "notice sent after " << c.body;
  }
}

// The values reach the tunnel's endpoint and root's route and ifconfig: text that would change
// what those commands do is refused, and the caller gets no values at all.
TEST_F(AddPeerRequestTest, ValuesThatAreNotWhatTheyNameAreRefused) {
  struct Case {
    const char* member;
    const char* value;
    const char* error;
  };
  const Case cases[] = {
      {"externalIP", "default", R"(externalIP "default" is not an IPv4 address)"},
      {"externalIP", "-net", R"(externalIP "-net" is not an IPv4 address)"},
      {"externalIP", "vpn.example.com", R"(externalIP "vpn.example.com" is not an IPv4 address)"},
      {"externalIP", "198.51.100.20 -interface en0",
       R"(externalIP "198.51.100.20 -interface en0" is not an IPv4 address)"},
      {"externalIP", "2001:db8::1", R"(externalIP "2001:db8::1" is not an IPv4 address)"},
      {"nodePort", "0", R"(nodePort "0" is not a port)"},
      {"nodePort", "65536", R"(nodePort "65536" is not a port)"},
      {"nodePort", "+51820", R"(nodePort "+51820" is not a port)"},
      {"nodePort", "51820/udp", R"(nodePort "51820/udp" is not a port)"},
      {"assignedIP", "-net", R"(assignedIP "-net" is not an address)"},
      {"assignedIP", "default", R"(assignedIP "default" is not an address)"},
      {"assignedIP", "10.8.0.5/33", R"(assignedIP "10.8.0.5/33" is not an address)"},
      {"assignedIP", "10.8.0.5/", R"(assignedIP "10.8.0.5/" is not an address)"},
  };
  for (const Case& c : cases) {
    nlohmann::json reply = nlohmann::json::parse(kFullReply);
    reply[c.member] = c.value;
    testsupport::HttpTestServer service;
    service.Script("POST", "/peer/add-peer", Reply(200, reply.dump()));
    const auto result = wireguard::AddPeerRequest(kClientKey, service.Address());
    ASSERT_FALSE(result) << c.value;
    EXPECT_EQ(result.error().Message(), std::string("invalid add-peer reply: ") + c.error);
    EXPECT_FALSE(service.WaitForRequest("/peer/add-peer-db-call", 300ms)) << "notice sent after " << c.value;
  }
  // What the service really sends passes: a tunnel address with or without its prefix, IPv6 too.
  for (const char* assigned : {"10.8.0.5", "10.8.0.5/32", "fd00::5/128"}) {
    nlohmann::json reply = nlohmann::json::parse(kFullReply);
    reply["assignedIP"] = assigned;
    testsupport::HttpTestServer service;
    service.Script("POST", "/peer/add-peer", Reply(200, reply.dump()));
    const auto result = wireguard::AddPeerRequest(kClientKey, service.Address());
    ASSERT_TRUE(result) << assigned << ": " << result.error().Message();
  }
}

TEST_F(AddPeerRequestTest, RequestThatCannotBeBuiltOrSentOrReadFailsToConnect) {
  server.Script("POST", "/peer/add-peer", {.status = 200, .body = R"({"assignedIP":)", .truncateBody = true});
  const std::string closed = "127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort());
  struct Case {
    std::string apiURL;
    std::string errorStart;
    std::string logLine;
  };
  const Case cases[] = {
      {"bad host:8080", "failed to connect to server: parse \"http://bad host:8080/peer/add-peer\": ",
       "Error creating request: parse \"http://bad host:8080/peer/add-peer\": "},
      {closed, "failed to connect to server: Post \"http://" + closed + "/peer/add-peer\": ",
       "Error making request: Post \"http://" + closed + "/peer/add-peer\": "},
      {server.Address(), "failed to connect to server: ", "Error reading response: "},
  };
  for (const Case& c : cases) {
    const auto result = wireguard::AddPeerRequest(kClientKey, c.apiURL);
    ASSERT_FALSE(result) << c.apiURL;
    EXPECT_TRUE(result.error().Message().starts_with(c.errorStart)) << result.error().Message();
    EXPECT_GT(result.error().Message().size(), c.errorStart.size());
    EXPECT_NE(log.Text().find(c.logLine), std::string::npos) << log.Text();
  }
  EXPECT_TRUE(NothingArrivesAt("/peer/add-peer-db-call"));
}

TEST_F(AddPeerRequestTest, ServiceThatNeverAnswersFailsAtTheTimeLimit) {
  Answer({.status = 200, .body = kFullReply, .delay = 1h});
  const auto start = std::chrono::steady_clock::now();
  const auto result = wireguard::AddPeerRequest(kClientKey, server.Address());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Message().starts_with("failed to connect to server: Post ")) << result.error().Message();
  EXPECT_GE(elapsed, utils::PeerServiceLimits.total);
  EXPECT_LT(elapsed, utils::PeerServiceLimits.total + 3s);
}
