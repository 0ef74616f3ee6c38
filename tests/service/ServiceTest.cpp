// orvo-service as a program: its command line, install, and the daemon's start-up, each run in
// fresh namespaces from a directory of its own (the PID file lies beside the executable).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/exec/Exec.h"
#include "support/Occurrences.h"
#include "support/TempDir.h"
#include "support/WsClient.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs a copy of the built program as a child process and judges it by what it leaves outside
// itself: exit status, standard error, log, PID file, launchd definition and replies on port 9098.
// RunCommand is for commands that end by themselves, while StartDaemon returns a process the test
// must bring to an end and wait for, or the port stays taken. A test waits for the listener before
// it talks to the daemon, and polls for files that may be written a little later.
constexpr const char* kPlist = "/Library/LaunchDaemons/com.velmora.orvo.plist";

class ServiceProgram : public testing::Test {
 protected:
  void SetUp() override {
    exe_ = install_.Path() / "orvo-service";
    // The PID file is written beside the executable, so the copy keeps it out of the build
    // directory and gives each test its own.
    fs::copy_file(ORVO_BUILD_DIR "/src/main/orvo-service", exe_);
    // Children inherit this directory, and the daemon's relative "logs" path then lands in work_.
    ASSERT_EQ(chdir(work_.Path().c_str()), 0);
  }

  exec::Outcome RunCommand(const std::string& arg) { return exec::RunReal({exe_.string(), arg}, std::chrono::minutes(1)); }

  exec::Process StartDaemon(const std::vector<std::string>& args = {}) {
    exec::Argv argv = {exe_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // Output goes to files, so a test can read it while the daemon is still running.
    auto p = exec::Start(argv, {.newProcessGroup = false, .stdoutPath = Stdout().string(), .stderrPath = Stderr().string()});
    EXPECT_TRUE(p.has_value());
    // A failed start is recorded above, and the caller gets an empty process.
    return p.value_or(exec::Process());
  }

  // The daemon answers on the control channel and has recorded its process identifier.
  void ExpectServingWithPidFile(const exec::Process& p) {
    // A failed ASSERT in here leaves this helper alone; the calling test continues.
    ASSERT_TRUE(testsupport::WaitForListener(9098));
    testsupport::WsClient client;
    ASSERT_TRUE(client.SendText(R"({"Name":"get-platform"})"));
    EXPECT_EQ(client.Read(), "darwin");
    EXPECT_EQ(PidFile(), std::to_string(p.Pid()));
  }

  std::string PidFile() const { return testsupport::ReadFile(install_.Path() / "ORVOApp.pid"); }
  fs::path Stdout() const { return output_.Path() / "stdout"; }
  fs::path Stderr() const { return output_.Path() / "stderr"; }
  std::string LogFile() const { return testsupport::ReadFile(work_.Path() / "logs" / "velmora-service.log"); }

  static bool Eventually(const std::function<bool()>& condition) {
    // 500 tries 10 ms apart give about five seconds, and the check after the loop covers the last
    // sleep.
    for (int i = 0; i < 500; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return condition();
  }

  // Separate directories for the executable, the working directory and the captured output, so one
  // can be covered by a mount without touching the others.
  testsupport::TempDir install_, work_, output_;
  fs::path exe_;
};

TEST_F(ServiceProgram, UnknownFirstArgumentPrintsUsageAndTouchesNothing) {
  // With the directory present, a missing definition means that none was written, not that writing
  // failed.
  fs::create_directories("/Library/LaunchDaemons");
  // "Install" and "RUN" show that case matters. The empty string is an argument too and gets the
  // usage text, unlike no argument at all, which starts the daemon.
  for (const char* arg : {"Install", "bogus", "", "RUN"}) {
    const auto o = RunCommand(arg);
    EXPECT_FALSE(o.failure.has_value()) << arg;
    EXPECT_NE(o.err.find("Usage: [install | uninstall | start | stop | run]"), std::string::npos) << arg;
    EXPECT_FALSE(fs::exists(kPlist)) << arg;
  }
}

TEST_F(ServiceProgram, InstallWritesTheDaemonDefinition) {
  fs::create_directories("/Library/LaunchDaemons");
  const auto o = RunCommand("install");
  EXPECT_FALSE(o.failure.has_value());
  EXPECT_NE(o.err.find("Service installed"), std::string::npos) << o.err;
  const std::string plist = testsupport::ReadFile(kPlist);
  const auto has = [&](const std::string& key, const std::string& value) {
    return plist.find("\t<key>" + key + "</key>\n\t" + value + "\n") != std::string::npos;
  };
  EXPECT_TRUE(has("Disabled", "<false/>"));
  EXPECT_TRUE(has("ExitTimeOut", "<integer>30</integer>")) << "a stop while connected is a disconnect";
  EXPECT_TRUE(has("KeepAlive", "<true/>"));
  EXPECT_TRUE(has("Label", "<string>com.velmora.orvo</string>"));
  EXPECT_TRUE(has("ProgramArguments", "<array>\n\t\t<string>" + exe_.string() + "</string>\n\t</array>"));
  EXPECT_TRUE(has("RunAtLoad", "<true/>"));
  EXPECT_TRUE(has("SessionCreate", "<false/>"));
  EXPECT_TRUE(has("StandardErrorPath", "<string>/var/log/com.velmora.orvo.err.log</string>"));
  EXPECT_TRUE(has("StandardOutPath", "<string>/var/log/com.velmora.orvo.out.log</string>"));
  EXPECT_TRUE(has("WorkingDirectory", "<string>/Library/Application Support/ORVO</string>"));
  // No AssociatedBundleIdentifiers: this build names no UI bundle.
  EXPECT_EQ(testsupport::Occurrences(plist, "<key>"), 10u) << plist;
}

TEST_F(ServiceProgram, InstallOverAnExistingDefinitionFailsAndKeepsIt) {
  fs::create_directories("/Library/LaunchDaemons");
  testsupport::WriteFile(kPlist, "original");
  const auto o = RunCommand("install");
  EXPECT_FALSE(o.failure.has_value());  // a failed install still exits 0
  EXPECT_NE(o.err.find(std::string("Install failed: Init already exists: ") + kPlist), std::string::npos) << o.err;
  // The old content shows that the file was neither replaced nor truncated.
  EXPECT_EQ(testsupport::ReadFile(kPlist), "original");
}

TEST_F(ServiceProgram, ForegroundRunServesAndLogsToItsFile) {
  auto p = StartDaemon({"run"});
  ExpectServingWithPidFile(p);
  // The connection made in ExpectServingWithPidFile causes this line; it is polled for because the
  // reply can arrive before the log is written.
  ASSERT_TRUE(Eventually([&] { return LogFile().find("WebSocket client connected") != std::string::npos; }));
  const std::string err = testsupport::ReadFile(Stderr());
  EXPECT_NE(err.find("Running in foreground..."), std::string::npos);
  EXPECT_NE(err.find("ORVO Service starting WebSocket server..."), std::string::npos);
  EXPECT_EQ(err.find("WebSocket server running"), std::string::npos) << "logged after the redirection";
  struct stat st {};
  // Relative to the test's own working directory, which the daemon inherited.
  ASSERT_EQ(stat("logs", &st), 0);
  // 0777 strips the file type from the mode. The values 0755 here and 0644 below also depend on
  // the umask, 022 being the usual one.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(stat("logs/velmora-service.log", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Killed outright, as the orderly stop has its own test; the Wait below then frees the process,
  // and its failure status is expected.
  ASSERT_TRUE(p.Kill(SIGKILL).has_value());
  (void)p.Wait();
}

TEST_F(ServiceProgram, UnwritableLogDirectoryStillStartsServerAndWritesPid) {
  // A read-only mount stops even root, whom directory permissions would not hold back. It has to
  // be in place before the daemon starts.
  ASSERT_EQ(mount("tmpfs", work_.Path().c_str(), "tmpfs", MS_RDONLY, nullptr), 0);
  // The directory SetUp entered now lies beneath the mount, so the path must be entered again to
  // reach the new file system.
  ASSERT_EQ(chdir(work_.Path().c_str()), 0);  // into the read-only mount
  auto p = StartDaemon({"run"});
  ExpectServingWithPidFile(p);
  const std::string err = testsupport::ReadFile(Stderr());
  EXPECT_NE(err.find("Could not set up log file in run(): failed to create log directory: mkdir logs: "),
            std::string::npos)
      << err;
  // With no log file to redirect to, this line stays on standard error, where the foreground test
  // requires its absence.
  EXPECT_NE(err.find("WebSocket server running at ws://localhost:9098/ws"), std::string::npos);
  ASSERT_TRUE(p.Kill(SIGKILL).has_value());
  (void)p.Wait();
  // A file system that is some process's working directory cannot be unmounted, so the test steps
  // out first.
  ASSERT_EQ(chdir("/"), 0);
  umount(work_.Path().c_str());
}

TEST_F(ServiceProgram, DaemonStopsCleanlyOnSignalAndRewritesPidOnRestart) {
  // The PID of the previous round; 0 is no child's PID, so the first comparison holds.
  pid_t first = 0;
  for (int signal : {SIGTERM, SIGINT}) {
    auto p = StartDaemon();
    ASSERT_TRUE(testsupport::WaitForListener(9098));
    // In the second round the file still has the first daemon's PID until it is rewritten, so the
    // wait is for the content and not for the file to exist.
    ASSERT_TRUE(Eventually([&] { return PidFile() == std::to_string(p.Pid()); }));
    EXPECT_NE(p.Pid(), first);
    first = p.Pid();
    ASSERT_TRUE(p.Kill(signal).has_value());
    // Wait yields a value for exit status 0, so a daemon that simply died of the signal would fail
    // here.
    EXPECT_TRUE(p.Wait().has_value()) << "daemon run ends with status 0";
    EXPECT_NE(LogFile().find("Service stopping"), std::string::npos);
  }
  const std::string err = testsupport::ReadFile(Stderr());
  for (const char* line : {"Service starting...", "Start(): launching run()...", "ORVO Service starting WebSocket server..."}) {
    EXPECT_NE(err.find(line), std::string::npos) << line;
  }
}

TEST_F(ServiceProgram, ExitCommandEndsTheProcessAtOnceWithStatusZero) {
  auto p = StartDaemon({"run"});
  ASSERT_TRUE(testsupport::WaitForListener(9098));
  testsupport::WsClient client;
  ASSERT_TRUE(client.SendText(R"({"Name":"exit"})"));
  // No signal is sent in this test; the process has to end by the command alone.
  EXPECT_TRUE(p.Wait().has_value());
  EXPECT_NE(LogFile().find("Received exit command, shutting down..."), std::string::npos);
}

TEST_F(ServiceProgram, StartAndStopGoThroughLaunchctl) {
  const std::string path = std::string(ORVO_SOURCE_DIR "/tools/machost/bin:") + std::getenv("PATH");
  ASSERT_EQ(setenv("PATH", path.c_str(), 1), 0);
  fs::create_directories("/Library/LaunchDaemons");
  fs::create_directories("/Library/Application Support/ORVO");
  ASSERT_NE(RunCommand("install").err.find("Service installed"), std::string::npos);

  // launchd loads the definition and, since RunAtLoad is set, runs the daemon from it.
  const auto started = RunCommand("start");
  EXPECT_NE(started.err.find("Service started"), std::string::npos) << started.err;
  ASSERT_TRUE(testsupport::WaitForListener(9098));
  const fs::path daemonLog = "/Library/Application Support/ORVO/logs/velmora-service.log";
  ASSERT_TRUE(Eventually([&] { return fs::exists(install_.Path() / "ORVOApp.pid"); }));
  const std::string errFile = testsupport::ReadFile("/var/log/com.velmora.orvo.err.log");
  for (const char* line : {"Service starting...", "Start(): launching run()...", "ORVO Service starting WebSocket server..."}) {
    EXPECT_NE(errFile.find(line), std::string::npos) << line << " in " << errFile;
  }

  const auto stopped = RunCommand("stop");
  EXPECT_NE(stopped.err.find("Service stopped"), std::string::npos) << stopped.err;
  EXPECT_TRUE(Eventually([&] { return testsupport::ReadFile(daemonLog).find("Service stopping") != std::string::npos; }));

  const std::string invocations = testsupport::ReadFile("/var/run/machost/invocations.jsonl");
  EXPECT_NE(invocations.find(std::string(R"("argv": ["launchctl", "bootstrap", "system", ")") + kPlist + "\"]"),
            std::string::npos)
      << invocations;
  EXPECT_NE(invocations.find(R"("argv": ["launchctl", "bootout", "system/com.velmora.orvo"])"), std::string::npos);

  ASSERT_TRUE(exec::Run({"machost", "fail", "--status", "5", "launchctl", "bootstrap"}).has_value());
  const auto refused = RunCommand("start");
  EXPECT_FALSE(refused.failure.has_value());
  EXPECT_NE(refused.err.find(std::string("Start failed: launchctl bootstrap system ") + kPlist + ": exit status 5"),
            std::string::npos)
      << refused.err;

  const auto removed = RunCommand("uninstall");
  EXPECT_NE(removed.err.find("Service uninstalled"), std::string::npos) << removed.err;
  EXPECT_FALSE(fs::exists(kPlist));
}

}  // namespace
