#include "logs/LogToGreylog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "logs/FallbackIdentifier.h"
#include "support/LogCapture.h"
#include "support/UdpListener.h"
#include "wireguard/utils/Settings.h"

using namespace std::chrono_literals;

namespace {

class LogToGreylogTest : public testing::Test {
 protected:
  void SetUp() override { SetIdentity("", ""); }
  void TearDown() override {
    unsetenv("GREY_LOGS_SERVER_URL");
    unsetenv("LOGS_VERSION");
    SetIdentity("", "");
  }
  static void SetIdentity(const std::string& userID, const std::string& uid) {
    std::lock_guard lock(utils::SettingsMutex);
    utils::WGServerConfig.UserID = userID;
    utils::WGServerConfig.UID = uid;
  }
  static std::string UserIdOf(const std::optional<std::string>& datagram) {
    return datagram ? nlohmann::json::parse(*datagram).at("user_id").get<std::string>() : "<nothing received>";
  }

  testsupport::UdpListener collector;
};

}  // namespace

TEST_F(LogToGreylogTest, EventIsTheJsonObjectWithItsKeysInOrder) {
  SetIdentity("user-7", "uid-ignored");
  setenv("GREY_LOGS_SERVER_URL", collector.Address().c_str(), 1);
  setenv("LOGS_VERSION", "2.4.1", 1);
  logs::LogToGreylog("wireguard", "⚠️ Fastest server details not found! <a&b> \"q\"", 2);
  EXPECT_EQ(collector.Receive(),
            "{\"host\":\"orvo-service\",\"level\":2,\"log_type\":\"wireguard\",\"short_message\":\"⚠️ Fastest server "
            "details not found! \\u003ca\\u0026b\\u003e \\\"q\\\"\",\"user_id\":\"user-7\",\"version\":\"2.4.1\"}");
}

TEST_F(LogToGreylogTest, EnvironmentIsReadAtEveryCall) {
  testsupport::UdpListener second;
  setenv("GREY_LOGS_SERVER_URL", collector.Address().c_str(), 1);
  setenv("LOGS_VERSION", "1.0.0", 1);
  logs::LogToGreylog("electron", "first", 6);
  setenv("GREY_LOGS_SERVER_URL", second.Address().c_str(), 1);
  unsetenv("LOGS_VERSION");
  logs::LogToGreylog("mac_split_tunneling", "second", 1);

  const auto first = collector.Receive();
  ASSERT_TRUE(first);
  const auto one = nlohmann::json::parse(*first);
  EXPECT_EQ(one.at("short_message"), "first");
  EXPECT_EQ(one.at("level"), 6);
  EXPECT_EQ(one.at("version"), "1.0.0");
  const auto moved = second.Receive();
  ASSERT_TRUE(moved);
  const auto two = nlohmann::json::parse(*moved);
  EXPECT_EQ(two.at("short_message"), "second");
  EXPECT_EQ(two.at("log_type"), "mac_split_tunneling");
  EXPECT_EQ(two.at("level"), 1);
  EXPECT_EQ(two.at("version"), "");
  EXPECT_FALSE(collector.Receive(200ms));
}

TEST_F(LogToGreylogTest, UserIdentifierPrefersUserIdThenUidThenTheMachine) {
  setenv("GREY_LOGS_SERVER_URL", collector.Address().c_str(), 1);
  SetIdentity("user-7", "uid-9");
  logs::LogToGreylog("wireguard", "m", 2);
  EXPECT_EQ(UserIdOf(collector.Receive()), "user-7");
  SetIdentity("", "uid-9");
  logs::LogToGreylog("wireguard", "m", 2);
  EXPECT_EQ(UserIdOf(collector.Receive()), "uid-9");
  SetIdentity("", "");
  logs::LogToGreylog("wireguard", "m", 2);
  const std::string machine = UserIdOf(collector.Receive());
  EXPECT_FALSE(machine.empty());
  if (!machine.starts_with("fallback_")) {  // a timestamp identifier differs on every call
    EXPECT_EQ(machine, logs::getFallbackIdentifier());
  }
}

TEST_F(LogToGreylogTest, CollectorUnsetOrMalformedCostsOneLogLine) {
  testsupport::LogCapture log;
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "Greylog Connection Error: dial udp: missing address\n"},
      {"", "Greylog Connection Error: dial udp: missing address\n"},
      {"127.0.0.1", "Greylog Connection Error: dial udp: address 127.0.0.1: missing port in address\n"},
  };
  for (const auto& [value, line] : cases) {
    if (value == nullptr) {
      unsetenv("GREY_LOGS_SERVER_URL");
    } else {
      setenv("GREY_LOGS_SERVER_URL", value, 1);
    }
    const auto before = log.Text().size();
    logs::LogToGreylog("wireguard", "lost", 1);
    EXPECT_EQ(log.Text().substr(before).substr(20), line);  // after "YYYY/MM/DD HH:MM:SS "
  }
  EXPECT_FALSE(collector.Receive(100ms));
}

TEST_F(LogToGreylogTest, MessageOfSeveralKilobytesIsOneDatagram) {
  setenv("GREY_LOGS_SERVER_URL", collector.Address().c_str(), 1);
  const std::string message(9000, 'k');
  logs::LogToGreylog("wireguard", message, 2);
  const auto datagram = collector.Receive();
  ASSERT_TRUE(datagram);
  EXPECT_EQ(nlohmann::json::parse(*datagram).at("short_message"), message);
}
