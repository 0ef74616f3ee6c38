// LaunchWatchdog against the stand-in's launchctl, with the launch log beside the test executable
// (a private tmpfs, or a read-only view, over its directory in this test's mount namespace).
#include "wireguard/LaunchWatchdog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/base/Executable.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"
#include "support/MachostLab.h"
#include "wireguard/utils/WatchdogSecret.h"
#include "wireguard/utils/WatchdogSender.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::MachostLab;

namespace {

const std::vector<std::string> kKickstart = {"launchctl", "kickstart", "-k", "system/com.velmora.orvomonitor"};
const std::string kPlist = "/Library/LaunchDaemons/com.velmora.orvomonitor.plist";

class LaunchWatchdogTest : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::UseMachost();
    dir_ = base::ExecutablePath().value().parent_path();
  }

  void PrivateExecutableDirectory() { ASSERT_EQ(mount("tmpfs", dir_.c_str(), "tmpfs", 0, "mode=0755"), 0); }

  fs::path LaunchLog() const { return dir_ / "ORVOProcessMonitor_service.log"; }

  // The watchdog's definition where the installer puts it, its program noting each start.
  static void InstallDefinition(bool load) {
    fs::create_directories("/Library/LaunchDaemons");
    testsupport::WriteFile(kPlist, R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>Label</key><string>com.velmora.orvomonitor</string>
  <key>ProgramArguments</key><array><string>/bin/sh</string><string>-c</string>
    <string>echo started &gt;&gt; /var/run/watchdog-starts; exec sleep 600</string></array>
</dict></plist>
)");
    if (load) MachostLab::Run({"launchctl", "bootstrap", "system", kPlist});
    MachostLab::ClearLog();
  }

  static std::string Starts() {
    for (int i = 0; i < 300 && !fs::exists("/var/run/watchdog-starts"); ++i) std::this_thread::sleep_for(10ms);
    return testsupport::ReadFile("/var/run/watchdog-starts");
  }

  fs::path dir_;
  testsupport::LogCapture log_;
};

TEST_F(LaunchWatchdogTest, KickstartsALoadedWatchdogAndWaitsForLaunchctl) {
  PrivateExecutableDirectory();
  InstallDefinition(true);
  ASSERT_TRUE(wireguard::LaunchWatchdog());
  const auto runs = MachostLab::Runs("launchctl");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv, kKickstart);
  EXPECT_EQ(runs[0].record.at("status"), 0);
  EXPECT_EQ(Starts(), "started\n");
  EXPECT_NE(log_.Text().find("✅ ORVOProcessMonitor service started\n"), std::string::npos) << log_.Text();
  ASSERT_TRUE(fs::exists(LaunchLog()));
  EXPECT_EQ(fs::status(LaunchLog()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// A job that is not loaded (launchctl's 113: an installer that only copied the definition, a
// bootout) is bootstrapped from its definition and kicked again.
TEST_F(LaunchWatchdogTest, AWatchdogThatIsNotLoadedIsBootstrappedAndKickedAgain) {
  PrivateExecutableDirectory();
  InstallDefinition(false);
  testsupport::WriteFile(LaunchLog(), "earlier\n");
  ASSERT_TRUE(wireguard::LaunchWatchdog()) << log_.Text();
  const auto runs = MachostLab::Runs("launchctl");
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].argv, kKickstart);
  EXPECT_EQ(runs[0].record.at("status"), 113);
  EXPECT_EQ(runs[1].argv, (std::vector<std::string>{"launchctl", "bootstrap", "system", kPlist}));
  EXPECT_EQ(runs[2].argv, kKickstart);
  EXPECT_EQ(runs[2].record.at("status"), 0);
  EXPECT_EQ(Starts(), "started\n");
  EXPECT_EQ(testsupport::ReadFile(LaunchLog()).rfind(
                "earlier\nCould not find service \"com.velmora.orvomonitor\" in domain for system\n", 0),
            0u)
      << testsupport::ReadFile(LaunchLog());
}

// With no watchdog to start the caller learns it: a connect without one is refused.
TEST_F(LaunchWatchdogTest, NoWatchdogThatCanStartIsAFailure) {
  PrivateExecutableDirectory();
  const auto launched = wireguard::LaunchWatchdog();
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error().Message(), "the watchdog could not be started: exit status 113");
  EXPECT_NE(log_.Text().find("❌ Failed to start ORVOProcessMonitor service: exit status 113\n"), std::string::npos)
      << log_.Text();
  EXPECT_EQ(MachostLab::Runs("launchctl").size(), 3u) << "kicked, bootstrapped, kicked again";
}

TEST_F(LaunchWatchdogTest, AnUnwritableDirectoryDiscardsTheOutputButStillKickstarts) {
  InstallDefinition(true);
  ASSERT_EQ(mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  EXPECT_TRUE(wireguard::LaunchWatchdog());
  const auto runs = MachostLab::Runs("launchctl");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv, kKickstart);
  EXPECT_FALSE(fs::exists(LaunchLog()));
}

TEST_F(LaunchWatchdogTest, PostsWaitUntilLaunchctlHasEnded) {
  PrivateExecutableDirectory();
  InstallDefinition(true);
  ASSERT_TRUE(utils::WriteFreshWatchdogSecret());
  testsupport::HttpTestServer watchdog(8765);
  watchdog.Script("POST", "/input", testsupport::Reply(200, ""));
  // launchd takes its time to stop the old watchdog and start the new one.
  MachostLab::Machost({"delay", "1.5", "launchctl", "kickstart"});
  auto launched = std::async(std::launch::async, [] { return wireguard::LaunchWatchdog(); });
  std::this_thread::sleep_for(200ms);
  utils::WatchdogLink().Update({.Type = "update"});
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(watchdog.Requests().empty());
  EXPECT_TRUE(launched.get());
  ASSERT_TRUE(watchdog.WaitForRequest("/input", 10s));
}

TEST_F(LaunchWatchdogTest, ALaunchctlThatCannotStartIsAFailure) {
  PrivateExecutableDirectory();
  const std::string path = getenv("PATH");
  setenv("PATH", "/usr/bin:/bin", 1);
  const auto launched = wireguard::LaunchWatchdog();
  setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(launched);
  EXPECT_NE(log_.Text().find("❌ Failed to start ORVOProcessMonitor service: exec: \"launchctl\": executable file not "
                             "found in $PATH\n"),
            std::string::npos)
      << log_.Text();
}

}  // namespace
