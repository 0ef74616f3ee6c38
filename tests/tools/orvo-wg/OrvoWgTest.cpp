// The orvo-wg program: a device on a TUN interface, served only on its UAPI socket, until a
// stop signal.
#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/Commands.h"

namespace {

using namespace std::chrono_literals;

const std::string kProgram = std::string(ORVO_BUILD_DIR) + "/src/tools/orvo-wg/orvo-wg";

template <typename Condition>
bool Within(std::chrono::milliseconds limit, Condition condition) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

int ExitStatusAfter(pid_t pid, int signal) {
  kill(pid, signal);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class OrvoWg : public testing::TestWithParam<int> {};

TEST_P(OrvoWg, ServesTheDeviceOnItsSocketUntilAStopSignal) {
  const pid_t pid = testsupport::Spawn({kProgram, "utun9"}, 2);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Within(5000ms, [] { return std::filesystem::exists("/var/run/wireguard/utun9.sock"); }));
  EXPECT_NE(if_nametoindex("utun9"), 0u);

  const auto set = testsupport::RunCommand({"wg", "set", "utun9", "listen-port", "51820"});
  EXPECT_EQ(set.status, 0) << set.output;
  const auto show = testsupport::RunCommand({"wg", "show", "utun9", "listen-port"});
  EXPECT_EQ(show.output, "51820\n");

  EXPECT_EQ(ExitStatusAfter(pid, GetParam()), 0);
  EXPECT_EQ(if_nametoindex("utun9"), 0u) << "the interface goes with the program";
  EXPECT_FALSE(std::filesystem::exists("/var/run/wireguard/utun9.sock"));
}

INSTANTIATE_TEST_SUITE_P(Signals, OrvoWg, testing::Values(SIGTERM, SIGINT));

TEST(OrvoWgUsage, WantsExactlyOneInterfaceName) {
  EXPECT_EQ(testsupport::RunCommand({kProgram}).status, 2);
  EXPECT_EQ(testsupport::RunCommand({kProgram, "a", "b"}).status, 2);
  const auto bad = testsupport::RunCommand({kProgram, "a-name-far-too-long-for-linux"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.output.find("failed to create TUN device"), std::string::npos) << bad.output;
}

}  // namespace
