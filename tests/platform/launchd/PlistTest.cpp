#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <iterator>

#include "platform/launchd/Service.h"
#include "support/TempDir.h"

namespace {

base::Result<launchd::Service> Sample() {
  return launchd::Service::New(
      {.name = "com.example.daemon",
       .displayName = "Example",
       .description = "An example",
       .workingDirectory = "/Library/Application Support/Example",
       .options = {{"StartType", std::string("manual")}, {"RunAtLoad", true}, {"KeepAlive", true}}},
      {[]() -> base::Result<void> { return {}; }, []() -> base::Result<void> { return {}; }});
}

}  // namespace

TEST(LaunchdPlist, HoldsExactlyTheDaemonKeys) {
  auto svc = Sample();
  ASSERT_TRUE(svc.has_value());
  EXPECT_EQ(svc->PlistPath(), "/Library/LaunchDaemons/com.example.daemon.plist");
  EXPECT_EQ(svc->PlistText("/opt/a&b/daemon"),
            R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Disabled</key>
	<false/>
	<key>ExitTimeOut</key>
	<integer>20</integer>
	<key>KeepAlive</key>
	<true/>
	<key>Label</key>
	<string>com.example.daemon</string>
	<key>ProgramArguments</key>
	<array>
		<string>/opt/a&amp;b/daemon</string>
	</array>
	<key>RunAtLoad</key>
	<true/>
	<key>SessionCreate</key>
	<false/>
	<key>StandardErrorPath</key>
	<string>/var/log/com.example.daemon.err.log</string>
	<key>StandardOutPath</key>
	<string>/var/log/com.example.daemon.out.log</string>
	<key>WorkingDirectory</key>
	<string>/Library/Application Support/Example</string>
</dict>
</plist>
)");
}

// launchd skips a definition that others could write, and runs its program as root at every boot.
TEST(LaunchdPlist, InstallWritesOnceRootsOnlyAndRefusesAnExistingFile) {
  std::filesystem::create_directories("/Library/LaunchDaemons");
  auto svc = Sample();
  ASSERT_TRUE(svc.has_value());
  const mode_t mask = umask(0);  // the mode is the daemon's, whatever the umask
  ASSERT_TRUE(svc->InstallProgram("/bin/true").has_value());
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat("/Library/LaunchDaemons/com.example.daemon.plist", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(testsupport::ReadFile(svc->PlistPath()), svc->PlistText("/bin/true"));

  testsupport::WriteFile(svc->PlistPath(), "kept");
  auto again = svc->Install();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(), "Init already exists: /Library/LaunchDaemons/com.example.daemon.plist");
  EXPECT_EQ(testsupport::ReadFile(svc->PlistPath()), "kept");
  // Nothing of the refused attempt is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("/Library/LaunchDaemons"),
                          std::filesystem::directory_iterator()), 1);
}

TEST(LaunchdPlist, InstallRefusesAProgramOthersCouldReplace) {
  const std::filesystem::path shared = "/Library/Shared";
  std::filesystem::create_directories(shared);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  testsupport::WriteFile(shared / "daemon", "#!/bin/sh\n");
  std::filesystem::create_directories("/Library/LaunchDaemons");
  auto svc = Sample();
  ASSERT_TRUE(svc.has_value());
  const auto refused = svc->InstallProgram(shared / "daemon");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "refusing /Library/Shared: writable by group or others");
  EXPECT_FALSE(std::filesystem::exists(svc->PlistPath()));
}

TEST(LaunchdPlist, NamesTheAppItBelongsToUnderLoginItems) {
  auto svc = launchd::Service::New({.name = "com.example.daemon", .displayName = "", .description = "",
                                    .workingDirectory = "", .options = {},
                                    .associatedBundleIdentifiers = "com.example.ui;com.example.ui.helper",
                                    .exitTimeout = std::chrono::seconds(7)},
                                   {[]() -> base::Result<void> { return {}; }, []() -> base::Result<void> { return {}; }});
  ASSERT_TRUE(svc.has_value());
  const std::string text = svc->PlistText("/opt/daemon");
  EXPECT_TRUE(text.starts_with(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>AssociatedBundleIdentifiers</key>
	<array>
		<string>com.example.ui</string>
		<string>com.example.ui.helper</string>
	</array>
	<key>Disabled</key>
	<false/>
	<key>ExitTimeOut</key>
	<integer>7</integer>
)")) << text;
}

TEST(LaunchdService, NeedsANameAndBothCallbacks) {
  EXPECT_FALSE(launchd::Service::New({}, {[]() -> base::Result<void> { return {}; },
                                          []() -> base::Result<void> { return {}; }}).has_value());
  EXPECT_FALSE(launchd::Service::New({.name = "x", .displayName = "", .description = "", .workingDirectory = "", .options = {}},
                                     {}).has_value());
}

TEST(LaunchdPlist, NoWorkingDirectoryKeyWhenNoneIsGiven) {
  auto svc = launchd::Service::New({.name = "com.example.monitor", .displayName = "", .description = "",
                                    .workingDirectory = "", .options = {}},
                                   {[]() -> base::Result<void> { return {}; }, []() -> base::Result<void> { return {}; }});
  ASSERT_TRUE(svc.has_value());
  const std::string text = svc->PlistText("/opt/monitor");
  EXPECT_EQ(text.find("WorkingDirectory"), std::string::npos) << text;
  EXPECT_NE(text.find("\t<key>StandardOutPath</key>\n\t<string>/var/log/com.example.monitor.out.log</string>\n</dict>"),
            std::string::npos)
      << text;
}
