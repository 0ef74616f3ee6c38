#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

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

TEST(LaunchdPlist, InstallWritesOnceAndRefusesAnExistingFile) {
  std::filesystem::create_directories("/Library/LaunchDaemons");
  auto svc = Sample();
  ASSERT_TRUE(svc.has_value());
  ASSERT_TRUE(svc->Install().has_value());
  struct stat st {};
  ASSERT_EQ(stat("/Library/LaunchDaemons/com.example.daemon.plist", &st), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  testsupport::WriteFile(svc->PlistPath(), "kept");
  auto again = svc->Install();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(), "Init already exists: /Library/LaunchDaemons/com.example.daemon.plist");
  EXPECT_EQ(testsupport::ReadFile(svc->PlistPath()), "kept");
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
