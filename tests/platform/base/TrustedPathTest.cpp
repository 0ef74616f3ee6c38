// Which paths a root daemon may trust, on a real directory tree with real owners and modes.
#include "platform/base/TrustedPath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

TEST(TrustedPath, OnlyRootOwnedPathsNobodyElseCanWriteOrSwapPass) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;  // under a root-owned 0755 folder "d"
    const char* checked;                         // relative to the temporary folder
    std::string refusal;                         // empty: trusted; else the end of the failure
  } cases[] = {
      {"root's file in root's folders", [](const fs::path&) {}, "d/f", ""},
      {"a group-writable file", [](const fs::path& t) { chmod((t / "d/f").c_str(), 0664); }, "d/f",
       "d/f: writable by group or others"},
      {"a file a user owns", [](const fs::path& t) { ASSERT_EQ(chown((t / "d/f").c_str(), 1000, 1000), 0); }, "d/f",
       "d/f: owned by user 1000"},
      {"a folder others may write", [](const fs::path& t) { chmod((t / "d").c_str(), 0777); }, "d/f",
       "d: writable by group or others"},
      {"a shared sticky folder above root's entry", [](const fs::path& t) { chmod((t / "d").c_str(), 01777); }, "d/f", ""},
      {"a user's entry in a shared sticky folder", [](const fs::path& t) {
         chmod((t / "d").c_str(), 01777);
         ASSERT_EQ(chown((t / "d/f").c_str(), 1000, 1000), 0);
       },
       "d/f", "d/f: owned by user 1000"},
      {"root's link to root's file", [](const fs::path& t) { fs::create_symlink(t / "d/f", t / "d/l"); }, "d/l", ""},
      {"a link a user owns", [](const fs::path& t) {
         fs::create_symlink(t / "d/f", t / "d/l");
         ASSERT_EQ(lchown((t / "d/l").c_str(), 1000, 1000), 0);
       },
       "d/l", "d/l: owned by user 1000"},
      {"root's link into a folder others may write", [](const fs::path& t) {
         fs::create_directories(t / "open");
         chmod((t / "open").c_str(), 0777);
         fs::copy_file(t / "d/f", t / "open/f");
         fs::create_symlink(t / "open/f", t / "d/l");
       },
       "d/l", "open: writable by group or others"},
      {"a missing file", [](const fs::path& t) { fs::remove(t / "d/f"); }, "d/f", "d/f: no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const fs::path root = dir.Path();
    fs::create_directories(root / "d");
    chmod((root / "d").c_str(), 0755);
    testsupport::WriteFile(root / "d/f", "x");
    chmod((root / "d/f").c_str(), 0644);
    c.make(root);
    const auto checked = base::CheckTrustedPath(root / c.checked);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << checked.error().Message();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_TRUE(checked.error().Message().ends_with(c.refusal)) << checked.error().Message();
      EXPECT_TRUE(checked.error().Message().starts_with("refusing " + root.string())) << checked.error().Message();
    }
  }
}

TEST(TrustedPath, ARelativePathIsRefused) {
  EXPECT_FALSE(base::CheckTrustedPath("etc/passwd"));
}

}  // namespace
