#include <gtest/gtest.h>

#include "platform/crypto/X25519.h"
#include "platform/wg/Cookie.h"

namespace wg {
namespace {

using namespace std::chrono_literals;

struct CookieFixture : testing::Test {
  Key responderPublic = crypto::GenerateX25519KeyPair().publicKey;
  CookieChecker checker{120s};
  CookieGenerator generator{120s};
  Endpoint source = *Endpoint::Parse("192.0.2.7:51820");
  TimePoint now{};
  MessageInitiation msg{};

  void SetUp() override {
    checker.SetPublicKey(responderPublic);
    generator.SetPeerPublicKey(responderPublic);
    StoreLe32(msg.type.data(), kMessageInitiation);
    StoreLe32(msg.sender.data(), 77);
    msg.ephemeral.fill(9);
  }
  std::span<std::uint8_t> Bytes() { return {reinterpret_cast<std::uint8_t*>(&msg), sizeof msg}; }
};

TEST_F(CookieFixture, Mac1ProvesKnowledgeOfTheResponderKey) {
  generator.AddMacs(Bytes(), now);
  EXPECT_TRUE(checker.CheckMac1(Bytes()));
  EXPECT_EQ(msg.mac2, Bytes16{}) << "no cookie yet";

  CookieGenerator wrong(120s);
  wrong.SetPeerPublicKey(crypto::GenerateX25519KeyPair().publicKey);
  wrong.AddMacs(Bytes(), now);
  EXPECT_FALSE(checker.CheckMac1(Bytes()));

  generator.AddMacs(Bytes(), now);
  msg.ephemeral[3] ^= 1;
  EXPECT_FALSE(checker.CheckMac1(Bytes())) << "mac1 covers the message";
}

TEST_F(CookieFixture, CookieReplyEnablesMac2ForThatSourceOnly) {
  generator.AddMacs(Bytes(), now);
  EXPECT_FALSE(checker.CheckMac2(Bytes(), source, now));

  const MessageCookieReply reply = checker.CreateReply(Bytes(), 77, source, now);
  EXPECT_EQ(LoadLe32(reply.type.data()), kMessageCookieReply);
  EXPECT_EQ(LoadLe32(reply.receiver.data()), 77u);
  ASSERT_TRUE(generator.ConsumeReply(reply, now));
  EXPECT_FALSE(generator.ConsumeReply(reply, now)) << "a reply answers one message";

  generator.AddMacs(Bytes(), now + 1s);
  EXPECT_TRUE(checker.CheckMac1(Bytes()));
  EXPECT_TRUE(checker.CheckMac2(Bytes(), source, now + 1s));
  EXPECT_FALSE(checker.CheckMac2(Bytes(), *Endpoint::Parse("192.0.2.7:51821"), now + 1s)) << "other port";
  EXPECT_FALSE(checker.CheckMac2(Bytes(), *Endpoint::Parse("192.0.2.8:51820"), now + 1s)) << "other address";
}

TEST_F(CookieFixture, ReplyIsBoundToTheMessageItAnswers) {
  generator.AddMacs(Bytes(), now);
  const MessageCookieReply reply = checker.CreateReply(Bytes(), 77, source, now);
  MessageCookieReply tampered = reply;
  tampered.encryptedCookie[0] ^= 1;
  EXPECT_FALSE(generator.ConsumeReply(tampered, now));

  msg.sender[0] ^= 1;  // a later message with another mac1
  generator.AddMacs(Bytes(), now);
  EXPECT_FALSE(generator.ConsumeReply(reply, now)) << "the reply answered the earlier message";
}

TEST_F(CookieFixture, CookiesExpire) {
  generator.AddMacs(Bytes(), now);
  ASSERT_TRUE(generator.ConsumeReply(checker.CreateReply(Bytes(), 77, source, now), now));
  generator.AddMacs(Bytes(), now + 121s);
  EXPECT_EQ(msg.mac2, Bytes16{}) << "the generator drops a cookie older than the refresh time";

  generator.AddMacs(Bytes(), now);
  ASSERT_TRUE(generator.ConsumeReply(checker.CreateReply(Bytes(), 77, source, now), now));
  generator.AddMacs(Bytes(), now + 10s);
  EXPECT_FALSE(checker.CheckMac2(Bytes(), source, now + 121s)) << "the checker's secret rotated";
}

}  // namespace
}  // namespace wg
