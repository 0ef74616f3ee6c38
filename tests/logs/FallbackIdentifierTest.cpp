// Runs in its own network namespace (and, where a test says so, its own UTS namespace), so the
// interfaces and the host name are the ones the test sets.
#include "logs/FallbackIdentifier.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>

#include "logs/LogToGreylog.h"
#include "platform/exec/Exec.h"
#include "support/LogCapture.h"
#include "support/UdpListener.h"

namespace {

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

void ClearHostName() {
  ASSERT_EQ(unshare(CLONE_NEWUTS), 0);
  ASSERT_EQ(sethostname("", 0), 0);
  ASSERT_EQ(HostName(), "");
}

long long Nanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TEST(FallbackIdentifier, WithoutHardwareAddressesTheHostName) {
  ASSERT_FALSE(HostName().empty());
  EXPECT_EQ(logs::getMACAddress(), "");
  EXPECT_EQ(logs::getFallbackIdentifier(), HostName());
}

TEST(FallbackIdentifier, FirstHardwareAddressByInterfaceIndex) {
  ASSERT_TRUE(exec::Run({"ip", "link", "add", "en0", "address", "02:AB:cd:00:00:0a", "type", "veth", "peer", "name",
                         "en1", "address", "02:ab:cd:00:00:0b"}));
  const bool en0First = if_nametoindex("en0") < if_nametoindex("en1");
  const std::string expected = en0First ? "02:ab:cd:00:00:0a" : "02:ab:cd:00:00:0b";
  EXPECT_EQ(logs::getMACAddress(), expected);
  EXPECT_EQ(logs::getFallbackIdentifier(), expected);
}

TEST(FallbackIdentifier, NeitherAddressNorHostNameGivesATimestamp) {
  ClearHostName();
  const long long before = Nanoseconds();
  const std::string id = logs::getFallbackIdentifier();
  const long long after = Nanoseconds();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(id, m, std::regex("fallback_(\\d+)"))) << id;
  const long long stamp = std::stoll(m[1]);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

TEST(FallbackIdentifier, EventsOfAnAnonymousMachineEachGetTheirOwnTimestamp) {
  ClearHostName();
  testsupport::UdpListener collector;
  setenv("GREY_LOGS_SERVER_URL", collector.Address().c_str(), 1);
  logs::LogToGreylog("wireguard", "one", 2);
  logs::LogToGreylog("wireguard", "two", 2);
  const auto first = collector.Receive(), second = collector.Receive();
  ASSERT_TRUE(first && second);
  const std::string a = nlohmann::json::parse(*first).at("user_id"), b = nlohmann::json::parse(*second).at("user_id");
  EXPECT_TRUE(a.starts_with("fallback_")) << a;
  EXPECT_TRUE(b.starts_with("fallback_")) << b;
  EXPECT_NE(a, b);
}

TEST(FallbackIdentifier, UnresolvableCollectorCostsOneLogLine) {
  testsupport::LogCapture log;
  setenv("GREY_LOGS_SERVER_URL", "collector.invalid:12201", 1);
  logs::LogToGreylog("wireguard", "lost", 1);
  EXPECT_NE(log.Text().find("Greylog Connection Error: dial udp: lookup collector.invalid: "), std::string::npos)
      << log.Text();
}
