// Pieces of the tunnel lifecycle that stand without a device: the next utun name, the statistics
// texts and task, and the key files.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/base/Thread.h"
#include "platform/exec/Exec.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "wireguard/GetNextMacUTunInterface.h"
#include "wireguard/GetStatistics.h"
#include "wireguard/utils/EnsureConfigDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A failed assertion returns from this helper only; the calling test goes on.
void AddTun(const std::string& name) { ASSERT_TRUE(exec::Run({"ip", "tuntap", "add", "dev", name, "mode", "tun"})); }

}  // namespace

TEST(NextUtun, OneAboveTheHighestUnit) {
  EXPECT_EQ(wireguard::GetNextMacUTunInterface(), "utun0");
  // The gap at utun2 is not filled: the highest unit is 3, so the next is 4. The name utunX has no
  // number and does not count.
  for (const char* name : {"utun0", "utun1", "utun3", "utunX"}) AddTun(name);
  EXPECT_EQ(wireguard::GetNextMacUTunInterface(), "utun4");
}

TEST(CounterTexts, OnlyWholeCounterLines) {
  // Texts come out in the order of the input, and spaces around a value are trimmed while an empty
  // value is kept. A second equals sign, capital letters or a leading space disqualify a line: of
  // the four lines in the third case only the last passes, even without a closing newline.
  const struct {
    const char* get;
    std::vector<std::string> texts;
  } cases[] = {
      {"public_key=ab\nrx_bytes=1500\ntx_bytes=900\nerrno=0\n\n", {"rx_bytes=1500", "tx_bytes=900"}},
      {"tx_bytes= 7 \nrx_bytes=", {"tx_bytes=7", "rx_bytes="}},
      {"rx_bytes=1=2\nRX_BYTES=3\n rx_bytes=4\ntx_bytes=5", {"tx_bytes=5"}},
      {"private_key=00\nlisten_port=51821\nerrno=0\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(wireguard::CounterTexts(c.get), c.texts) << c.get;
}

TEST(GetStatistics, PutsCountersEverySecondAndStopsWithItsDevice) {
  base::Channel<std::string> stats;
  int reads = 0;
  base::Thread task([&](base::StopToken stop) {
    wireguard::GetStatistics(
        [&]() -> base::Result<std::string> {
          // The task's thread writes this count, so the test reads it only after the join.
          ++reads;
          return "rx_bytes=" + std::to_string(reads * 100) + "\ntx_bytes=9\n";
        },
        stats, stop);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(stats.Take(), "rx_bytes=100");
  // The bound sits a little under the one-second period because the clock is started after the
  // task.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms) << "the first reading comes after one period";
  EXPECT_EQ(stats.Take(), "tx_bytes=9");
  EXPECT_EQ(stats.Take(), "rx_bytes=200");
  // Nobody takes the next text: the task waits in its put, and a stop still ends it.
  std::this_thread::sleep_for(1200ms);
  // By now the second reading's tx text is stuck in its put, and the 1200 ms sleep has outlasted a
  // whole period. Had the task kept reading on schedule, the count would be above 2.
  task.request_stop();
  task.join();
  EXPECT_EQ(reads, 2) << "no reading while a put waits; the ticks meanwhile are dropped";
}

TEST(GetStatistics, FailedReadIsLoggedAndSendsNothing) {
  testsupport::LogCapture log;
  base::Channel<std::string> stats;
  base::Thread task([&](base::StopToken stop) {
    wireguard::GetStatistics([]() -> base::Result<std::string> { return base::Fail("device closed"); }, stats, stop);
  });
  EXPECT_TRUE(log.WaitFor("Failed to get WireGuard device configuration: device closed", 3000));
  // The log line shows that a reading was tried, so an empty channel here means the failure was
  // not passed on as a text.
  EXPECT_EQ(stats.TryTake(), std::nullopt);
}

TEST(KeyFiles, ConfigDirectoryAndRootOnlyKeyFiles) {
  const auto dir = utils::EnsureConfigDir();
  ASSERT_TRUE(dir.has_value()) << dir.error().Message();
  EXPECT_EQ(*dir, "/Library/Application Support/ORVO/.config");
  struct stat st {};
  ASSERT_EQ(stat(dir->c_str(), &st), 0);
  // The mask drops the file type bits that stat returns along with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  const auto key = *dir / "private.key";
  // The key file already exists with longer content and a wider mode. A write without truncation
  // would leave the old tail behind, and a mode given to open applies only when a file is created,
  // so both must be dealt with for existing files too.
  testsupport::WriteFile(key, "an older and longer content");
  chmod(key.c_str(), 0644);
  ASSERT_TRUE(utils::WriteKeyFile(key, "c2VjcmV0"));
  EXPECT_EQ(testsupport::ReadFile(key), "c2VjcmV0");
  ASSERT_EQ(stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The missing parent directory is not created; the error names the full path.
  EXPECT_EQ(utils::WriteKeyFile(*dir / "missing" / "x", "k").error().Message(),
            "open /Library/Application Support/ORVO/.config/missing/x: no such file or directory");
}

// A key file is read whole or not at all: a failure at any read is the failure of the whole read.
TEST(KeyFiles, ReadingAKeyFileFailsWholeOnAnyError) {
  const auto dir = utils::EnsureConfigDir();
  ASSERT_TRUE(dir.has_value());
  const auto key = *dir / "public.key";
  testsupport::WriteFile(key, "cHVibGlj");
  EXPECT_EQ(utils::ReadKeyFile(key).value(), "cHVibGlj");

  // A directory can be opened for reading but not read, which reaches the failure after a
  // successful open; the missing file covers the open itself.
  const auto directory = *dir / "in-place";
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  const struct {
    std::filesystem::path path;
    std::string error;
  } cases[] = {
      {*dir / "missing", "open " + (*dir / "missing").string() + ": no such file or directory"},
      {directory, "read " + directory.string() + ": is a directory"},
      // Its first page is never mapped: the read itself fails with an I/O error.
      {"/proc/self/mem", "read /proc/self/mem: input/output error"},
  };
  for (const auto& c : cases) {
    const auto read = utils::ReadKeyFile(c.path);
    // The message is built only when the assertion fails, which is when a value exists to print.
    ASSERT_FALSE(read.has_value()) << c.path << " gave " << read.value();
    EXPECT_EQ(read.error().Message(), c.error);
  }
}

TEST(KeyFiles, UncreatableConfigDirectoryIsReported) {
  // A read-only mount refuses mkdir even to root, whom permission bits would not stop. It also
  // hides whatever already lay under /Library, so the directory has to be created anew and cannot
  // be.
  ASSERT_EQ(mount("tmpfs", "/Library", "tmpfs", MS_RDONLY, nullptr), 0);
  const auto dir = utils::EnsureConfigDir();
  ASSERT_FALSE(dir.has_value());
  EXPECT_TRUE(dir.error().Message().starts_with("failed to create config directory: mkdir ")) << dir.error().Message();
}
