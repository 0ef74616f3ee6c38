// The host record between programs: the connection it carries, one lock across processes, and an
// unreadable record set aside without a word of its content in the log.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "wireguard/utils/HostState.h"
#include "wireguard/utils/RecordLock.h"

namespace {

namespace fs = std::filesystem;

const fs::path kConfig = "/Library/Application Support/ORVO/.config";
const fs::path kRecord = kConfig / "host-state.json";

// Runs body in a child process and returns its exit status.
int InChild(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST(HostRecord, TheConnectionIsKeptWholeAndADisconnectLeavesNoFile) {
  const utils::ConnectionRecord connection{
      .state = utils::ConnectionRecord::kConnected, .pid = 4242, .uid = "u-1", .jwtToken = "jwt", .peerService = "http://s",
      .publicKey = "pk", .podName = "pod", .serverAddress = "203.0.113.10", .tunnel = "utun0",
      .gateway = "192.168.1.1", .gatewayInterface = "en0"};
  ASSERT_TRUE(utils::ChangeHostState([&](utils::HostState& s) { s.connection = connection; }));
  const auto loaded = utils::LoadHostState();
  ASSERT_TRUE(loaded && loaded->connection);
  const auto& c = *loaded->connection;
  EXPECT_EQ(std::tie(c.state, c.pid, c.uid, c.jwtToken, c.peerService, c.publicKey, c.podName, c.serverAddress, c.tunnel,
                     c.gateway, c.gatewayInterface),
            std::tie(connection.state, connection.pid, connection.uid, connection.jwtToken, connection.peerService,
                     connection.publicKey, connection.podName, connection.serverAddress, connection.tunnel,
                     connection.gateway, connection.gatewayInterface));
  EXPECT_EQ(fs::status(kRecord).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(utils::ChangeHostState([](utils::HostState& s) { s.connection.reset(); }));
  EXPECT_FALSE(fs::exists(kRecord));
  // Only the record itself is ever renamed; no temporary is left beside it.
  for (const auto& entry : fs::directory_iterator(kConfig)) EXPECT_EQ(entry.path().filename(), "host-state.lock");
}

// The parser's message would quote the record, token and all: the log names the file alone.
TEST(HostRecord, AnUnreadableRecordIsSetAsideAndTheGiveBackGoesOn) {
  ASSERT_TRUE(utils::ChangeHostState([](utils::HostState& s) { s.connection = utils::ConnectionRecord{.pid = 1}; }));
  testsupport::WriteFile(kRecord, R"({"connection": {"pid": 7, "jwtToken": "jwt-of-the-user")");
  testsupport::LogCapture log;
  const auto loaded = utils::LoadHostState();
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_TRUE(loaded->Empty());
  EXPECT_FALSE(fs::exists(kRecord));
  EXPECT_NE(log.Text().find("does not parse: moved aside to " + kRecord.string() + ".unreadable-"), std::string::npos)
      << log.Text();
  EXPECT_EQ(log.Text().find("jwt-of-the-user"), std::string::npos);
  // And the record works again.
  ASSERT_TRUE(utils::ChangeConnection([](utils::ConnectionRecord& c) { c.tunnel = "utun1"; }));
  EXPECT_EQ(utils::LoadHostState()->connection->pid, getpid());
}

// Each writer adds its own routes through load-change-save: with a lock that held within one process
// only, the two would overwrite each other's additions.
TEST(HostRecord, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kEach = 40;
  const auto writer = [](char who) {
    return [who] {
      for (int i = 0; i < kEach; ++i) {
        const auto added = utils::ChangeHostState([&](utils::HostState& s) {
          s.excludeRoutes.push_back({std::string(1, who) + std::to_string(i), "192.168.1.1"});
        });
        if (!added) return 1;
      }
      return 0;
    };
  };
  const pid_t other = fork();
  if (other == 0) _exit(writer('a')());
  EXPECT_EQ(writer('b')(), 0);
  int status = 0;
  waitpid(other, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(utils::LoadHostState()->excludeRoutes.size(), 2u * kEach);
}

TEST(HostRecord, TheLockWaitsForAnotherProcessAndNestsWithinOne) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const fs::path marker = kConfig / "released";
  const pid_t holder = fork();
  if (holder == 0) {
    auto lock = utils::RecordLock::Take();
    if (!lock) _exit(1);
    (void)!write(ready[1], "x", 1);
    usleep(300'000);
    testsupport::WriteFile(marker, "");
    _exit(0);  // the kernel lets go of the lock with the process
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  {
    auto lock = utils::RecordLock::Take();
    ASSERT_TRUE(lock) << lock.error().Message();
    EXPECT_TRUE(fs::exists(marker)) << "the lock was taken while the other process held it";
    // A change inside a held lock (a clean-up's) takes it again without waiting for itself.
    EXPECT_TRUE(utils::ChangeConnection([](utils::ConnectionRecord& c) { c.tunnel = "utun2"; }));
  }
  int status = 0;
  waitpid(holder, &status, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(InChild([] { return utils::RecordLock::Take() ? 0 : 1; }), 0) << "free again once released";
}

}  // namespace
