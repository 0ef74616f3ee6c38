// The watchdog secret file in the configuration directory (an empty /Library of the namespace fixture).
#include "wireguard/utils/WatchdogSecret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/TempDir.h"
#include "wireguard/utils/EnsureConfigDir.h"

namespace {

std::filesystem::path SecretPath() { return *utils::EnsureConfigDir() / utils::WatchdogSecretFileName; }

TEST(WatchdogSecret, IsFreshRandomHexReadableByRootOnlyAndReadBackAsWritten) {
  const auto first = utils::WriteFreshWatchdogSecret();
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos) << *first;
  EXPECT_EQ(testsupport::ReadFile(SecretPath()), *first);
  struct stat st {};
  ASSERT_EQ(::stat(SecretPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(utils::ReadWatchdogSecret().value_or(""), *first);

  const auto second = utils::WriteFreshWatchdogSecret();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(utils::ReadWatchdogSecret().value_or(""), *second);
  // The temporary file was renamed into place: only the secret is left in the directory.
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SecretPath().parent_path())) {
    EXPECT_EQ(entry.path().filename(), utils::WatchdogSecretFileName);
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(WatchdogSecret, ReplacesAWiderFileAndReadsWithoutTrimming) {
  testsupport::WriteFile(SecretPath(), "old secret\n");
  ::chmod(SecretPath().c_str(), 0644);
  EXPECT_EQ(utils::ReadWatchdogSecret().value_or(""), "old secret\n");
  ASSERT_TRUE(utils::WriteFreshWatchdogSecret());
  struct stat st {};
  ASSERT_EQ(::stat(SecretPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(WatchdogSecret, AMissingFileIsAnErrorNamingIt) {
  const auto missing = utils::ReadWatchdogSecret();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "failed to read watchdog secret: open /Library/Application Support/ORVO/.config/watchdog.secret: "
            "no such file or directory");
}

}  // namespace
