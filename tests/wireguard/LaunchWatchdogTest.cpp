// LaunchWatchdog against the stand-in's launchctl, with the launch log beside the test executable
// (a private tmpfs, or a read-only view, over its directory in this test's mount namespace).
#include "wireguard/LaunchWatchdog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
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

class LaunchWatchdogTest : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::UseMachost();
    dir_ = base::ExecutablePath().value().parent_path();
  }

  void PrivateExecutableDirectory() { ASSERT_EQ(mount("tmpfs", dir_.c_str(), "tmpfs", 0, "mode=0755"), 0); }

  fs::path LaunchLog() const { return dir_ / "ORVOProcessMonitor_service.log"; }

  // The PID in the log's "start command issued" line.
  static pid_t IssuedPid(const std::string& log) {
    std::smatch m;
    const std::regex issued("✅ ORVOProcessMonitor service start command issued \\(PID (\\d+)\\)\n");
    return std::regex_search(log, m, issued) ? std::stoi(m[1]) : -1;
  }

  static std::vector<testsupport::ToolRun> WaitForKickstart() {
    for (int i = 0; i < 500 && MachostLab::Runs("launchctl").empty(); ++i) std::this_thread::sleep_for(10ms);
    return MachostLab::Runs("launchctl");
  }

  fs::path dir_;
  testsupport::LogCapture log_;
};

TEST_F(LaunchWatchdogTest, KickstartsAKnownWatchdogAndReapsLaunchctl) {
  PrivateExecutableDirectory();
  fs::create_directories("/Library/LaunchDaemons");
  const std::string plist = "/Library/LaunchDaemons/com.velmora.orvomonitor.plist";
  testsupport::WriteFile(plist, R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>Label</key><string>com.velmora.orvomonitor</string>
  <key>ProgramArguments</key><array><string>/bin/sh</string><string>-c</string>
    <string>echo started &gt;&gt; /var/run/watchdog-starts</string></array>
</dict></plist>
)");
  MachostLab::Run({"launchctl", "bootstrap", "system", plist});
  MachostLab::ClearLog();

  wireguard::LaunchWatchdog();
  const auto runs = WaitForKickstart();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv, kKickstart);
  EXPECT_EQ(runs[0].record.at("status"), 0);
  const pid_t pid = IssuedPid(log_.Text());
  EXPECT_EQ(runs[0].record.at("pid"), pid);
  for (int i = 0; i < 300 && !fs::exists("/var/run/watchdog-starts"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(testsupport::ReadFile("/var/run/watchdog-starts"), "started\n");

  for (int i = 0; i < 300 && fs::exists("/proc/" + std::to_string(pid)); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "launchctl reaped, no zombie left";
  ASSERT_TRUE(fs::exists(LaunchLog()));
  EXPECT_EQ(fs::status(LaunchLog()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(LaunchWatchdogTest, LaunchctlsOutputIsAppendedToTheLaunchLog) {
  PrivateExecutableDirectory();
  testsupport::WriteFile(LaunchLog(), "earlier\n");
  wireguard::LaunchWatchdog();
  const auto runs = WaitForKickstart();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].record.at("status"), 113);
  EXPECT_EQ(testsupport::ReadFile(LaunchLog()),
            "earlier\nCould not find service \"com.velmora.orvomonitor\" in domain for system\n");
  EXPECT_GT(IssuedPid(log_.Text()), 0);
}

TEST_F(LaunchWatchdogTest, AnUnwritableDirectoryDiscardsTheOutputButStillKickstarts) {
  ASSERT_EQ(mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  wireguard::LaunchWatchdog();
  const auto runs = WaitForKickstart();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv, kKickstart);
  EXPECT_FALSE(fs::exists(LaunchLog()));
  EXPECT_GT(IssuedPid(log_.Text()), 0);
}

TEST_F(LaunchWatchdogTest, PostsWaitUntilLaunchctlHasEnded) {
  PrivateExecutableDirectory();
  ASSERT_TRUE(utils::WriteFreshWatchdogSecret());
  testsupport::HttpTestServer watchdog(8765);
  watchdog.Script("POST", "/input", testsupport::Reply(200, ""));
  // launchd takes its time to stop the old watchdog and start the new one.
  MachostLab::Machost({"delay", "1.5", "launchctl", "kickstart"});
  wireguard::LaunchWatchdog();
  utils::WatchdogLink().Update({.Type = "update"});
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(watchdog.Requests().empty());
  ASSERT_TRUE(watchdog.WaitForRequest("/input", 10s));
  EXPECT_EQ(MachostLab::Runs("launchctl").size(), 1u) << "launchctl had ended when the post went";
}

TEST_F(LaunchWatchdogTest, ALaunchctlThatCannotStartIsLogged) {
  PrivateExecutableDirectory();
  const std::string path = getenv("PATH");
  setenv("PATH", "/usr/bin:/bin", 1);
  wireguard::LaunchWatchdog();
  setenv("PATH", path.c_str(), 1);
  EXPECT_NE(log_.Text().find("❌ Failed to start ORVOProcessMonitor service: exec: \"launchctl\": executable file not "
                             "found in $PATH\n"),
            std::string::npos)
      << log_.Text();
  EXPECT_EQ(IssuedPid(log_.Text()), -1);
}

}  // namespace
