// ORVOProcessMonitor's command line: the command table, the daemon definition, the PID file, and
// the daemon's run until a termination signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "platform/base/DescriptorLimit.h"
#include "platform/base/GoFormat.h"
#include "support/MachostLab.h"
#include "support/TempDir.h"
#include "watchdog/WatchdogProcess.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPlist = "/Library/LaunchDaemons/com.velmora.orvomonitor.plist";
constexpr const char* kTarget = "system/com.velmora.orvomonitor";
constexpr const char* kUsage = "Usage: [install | uninstall | start --pid <pid> --interval <seconds> | stop | run]";

TEST(WatchdogProgram, CommandsAreMatchedExactlyAndOptionsOnlyBeforeThem) {
  testsupport::WatchdogProcess watchdog;
  fs::create_directories("/Library/LaunchDaemons");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string expected;
  };
  const Case cases[] = {
      {{"RUN"}, 0, kUsage},
      {{"runx"}, 0, kUsage},
      {{"Install"}, 0, kUsage},
      {{""}, 0, kUsage},
      // The command is always the first argument: a line that begins with an option has none.
      {{"-pid", "42", "run"}, 0, kUsage},
      {{"--pid=42", "install"}, 0, kUsage},
      {{"-pid", "abc", "run"}, 1, "Invalid PID: strconv.Atoi: parsing \"abc\": invalid syntax"},
      {{"-pid", "1 ", "run"}, 1, "Invalid PID: strconv.Atoi: parsing \"1 \": invalid syntax"},
      {{"-bogus"}, 2, "flag provided but not defined: -bogus\nUsage of " + watchdog.Executable().string() + ":\n"},
      {{"-interval", "x", "run"}, 2, "invalid value \"x\" for flag -interval: parse error\n"},
      {{"-h"}, 0, "Usage of " + watchdog.Executable().string() + ":\n  -interval int\n"},
  };
  for (const auto& c : cases) {
    const auto o = watchdog.RunCommand(c.args);
    EXPECT_EQ(o.failure ? o.failure->Message() : "", c.status ? "exit status " + std::to_string(c.status) : "")
        << testing::PrintToString(c.args);
    EXPECT_NE(o.err.find(c.expected), std::string::npos) << testing::PrintToString(c.args) << "\n" << o.err;
    EXPECT_FALSE(fs::exists(kPlist)) << testing::PrintToString(c.args);
  }
}

TEST(WatchdogProgram, InstallWritesTheDefinitionWithoutWorkingDirectoryOnce) {
  testsupport::WatchdogProcess watchdog;
  fs::create_directories("/Library/LaunchDaemons");
  const auto o = watchdog.RunCommand({"install"});
  EXPECT_FALSE(o.failure);
  EXPECT_NE(o.err.find("Service installed"), std::string::npos) << o.err;
  EXPECT_EQ(testsupport::ReadFile(kPlist), R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Disabled</key>
	<false/>
	<key>ExitTimeOut</key>
	<integer>60</integer>
	<key>KeepAlive</key>
	<true/>
	<key>Label</key>
	<string>com.velmora.orvomonitor</string>
	<key>ProgramArguments</key>
	<array>
		<string>)" + watchdog.Executable().string() + R"(</string>
	</array>
	<key>RunAtLoad</key>
	<false/>
	<key>SessionCreate</key>
	<false/>
	<key>StandardErrorPath</key>
	<string>/var/log/com.velmora.orvomonitor.err.log</string>
	<key>StandardOutPath</key>
	<string>/var/log/com.velmora.orvomonitor.out.log</string>
</dict>
</plist>
)");
  testsupport::WriteFile(kPlist, "kept");
  const auto again = watchdog.RunCommand({"install"});
  EXPECT_FALSE(again.failure);
  EXPECT_NE(again.err.find(std::string("Install failed: Init already exists: ") + kPlist), std::string::npos)
      << again.err;
  EXPECT_EQ(testsupport::ReadFile(kPlist), "kept");
}

TEST(WatchdogProgram, StartStopAndUninstallGoThroughLaunchctl) {
  testsupport::WatchdogProcess watchdog;
  testsupport::UseMachost();
  fs::create_directories("/Library/LaunchDaemons");
  ASSERT_NE(watchdog.RunCommand({"install"}).err.find("Service installed"), std::string::npos);
  // Options after the command word are not parsed; launchd runs the definition as it is.
  const auto started = watchdog.RunCommand({"start", "--pid", "42", "--interval", "10"});
  EXPECT_NE(started.err.find("Service started"), std::string::npos) << started.err;
  EXPECT_NE(watchdog.RunCommand({"stop"}).err.find("Service stopped"), std::string::npos);
  ASSERT_TRUE(exec::Run({"machost", "fail", "--status", "5", "launchctl", "bootstrap"}));
  const auto refused = watchdog.RunCommand({"start"});
  EXPECT_FALSE(refused.failure);
  EXPECT_NE(refused.err.find(std::string("Start failed: launchctl bootstrap system ") + kPlist + ": exit status 5"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(watchdog.RunCommand({"uninstall"}).err.find("Service uninstalled"), std::string::npos);
  EXPECT_FALSE(fs::exists(kPlist));
  const auto failed = watchdog.RunCommand({"uninstall"});
  EXPECT_NE(failed.err.find("Uninstall failed: "), std::string::npos) << failed.err;

  // The refused bootstrap is looked into: loaded already, or switched off?
  const std::vector<std::string> enable = {"launchctl", "enable", kTarget};
  const std::vector<std::string> bootstrap = {"launchctl", "bootstrap", "system", kPlist};
  const std::vector<std::string> bootout = {"launchctl", "bootout", kTarget};
  const std::vector<std::vector<std::string>> expected = {
      enable, bootstrap, bootout, enable, bootstrap, {"launchctl", "print", kTarget},
      {"launchctl", "print-disabled", "system"}, bootout, bootout};
  EXPECT_EQ(testsupport::MachostLab::Argvs("launchctl"), expected);
}

// A PID file that is not exactly a decimal number gives PID 0; ps finds no such process, and with no
// connection recorded there is nothing to undo: the watchdog says so and keeps watching.
TEST(WatchdogProgram, PidFileMustHoldExactlyADecimalNumber) {
  const std::optional<std::string> contents[] = {"1234\n", "", " 1234", std::nullopt};
  for (const auto& content : contents) {
    testsupport::WatchdogProcess watchdog;
    if (content) watchdog.WritePidFile(*content);
    const std::string logged =
        content ? "Invalid PID in file: strconv.Atoi: parsing " + base::Quote(*content) + ": invalid syntax"
                : "Could not read PID file: open " + (watchdog.Executable().parent_path() / "ORVOApp.pid").string() +
                      ": no such file or directory";
    watchdog.Start({"run"});
    ASSERT_TRUE(watchdog.WaitForLog("[Watchdog] PID 0 is NOT running, and no connection is recorded: nothing to undo.\n"))
        << watchdog.Log();
    const std::string log = watchdog.Log();
    EXPECT_NE(log.find(logged), std::string::npos) << log;
    EXPECT_NE(log.find("[Watchdog] Monitoring PID 0 every 3 seconds...\n"), std::string::npos) << log;
    EXPECT_TRUE(watchdog.Running());
  }
}

// Started with launchd's soft limit of 256 descriptors, it raises its own: callers holding
// connections must not leave it unable to start ps.
TEST(WatchdogProgram, RaisesTheDescriptorLimitLaunchdGivesIt) {
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  ASSERT_GT(original.rlim_max, 256u);
  rlimit launchd = original;
  launchd.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &launchd), 0);
  testsupport::WatchedProcess client;
  testsupport::WatchdogProcess watchdog;
  watchdog.StartWatching(client.Pid());
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
  rlimit theirs{};
  ASSERT_EQ(prlimit(watchdog.Pid(), RLIMIT_NOFILE, nullptr, &theirs), 0);
  EXPECT_EQ(theirs.rlim_cur, std::min<rlim_t>(base::kWantedDescriptors, original.rlim_max));
}

TEST(WatchdogProgram, DaemonWatchesUntilATerminationSignalWithoutCleaningUp) {
  for (int signal : {SIGINT, SIGTERM}) {
    testsupport::WatchedProcess client;
    testsupport::WatchdogProcess watchdog;
    watchdog.StartWatching(client.Pid(), {});
    const std::string alive = "[Watchdog] PID " + std::to_string(client.Pid()) + " is still running...\n";
    ASSERT_TRUE(watchdog.WaitForLog(alive));
    watchdog.Signal(signal);
    EXPECT_EQ(watchdog.WaitForExit(), 0);
    const std::string log = watchdog.Log();
    EXPECT_NE(log.find("Service starting with PID " + std::to_string(client.Pid()) + " and interval 3 seconds..."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Service stopped."), std::string::npos) << log;
    EXPECT_EQ(log.find("NOT running"), std::string::npos) << log;
  }
}

// The watchdog turns the record into root commands: in a directory others could write, it refuses to
// run at all, as a daemon and in the foreground.
TEST(WatchdogProgram, AConfigurationDirectoryOthersCanWriteStopsItAtStart) {
  const std::filesystem::path config = "/Library/Application Support/ORVO/.config";
  std::filesystem::create_directories(config);
  chmod(config.c_str(), 0777);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"run"}, std::vector<std::string>{}}) {
    testsupport::WatchedProcess client;
    testsupport::WatchdogProcess watchdog;
    watchdog.WritePidFile(std::to_string(client.Pid()));
    watchdog.Start(args);
    EXPECT_EQ(watchdog.WaitForExit(), 1);
    EXPECT_NE(watchdog.Log().find("configuration directory is not safe: refusing " + config.string() +
                                  ": writable by group or others"),
              std::string::npos)
        << watchdog.Log();
    EXPECT_EQ(watchdog.Log().find("Monitoring PID"), std::string::npos);
  }
}

}  // namespace
