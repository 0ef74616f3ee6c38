// orvo-helper as the desktop UI meets it: the program on /var/run/orvo-helper.sock, a real
// Unix-socket client, and the stand-in's launchctl behind it, each case in fresh namespaces.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "config/PeerCheck.h"
#include "platform/exec/Exec.h"
#include "support/MachostLab.h"
#include "support/Occurrences.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::MachostLab;
using Argvs = std::vector<std::vector<std::string>>;

namespace {

constexpr const char* kSocket = "/var/run/orvo-helper.sock";
constexpr const char* kServicePlist = "/Library/LaunchDaemons/com.velmora.orvo.plist";
constexpr const char* kWatchdogPlist = "/Library/LaunchDaemons/com.velmora.orvomonitor.plist";
constexpr const char* kServiceLabel = "com.velmora.orvo";
constexpr const char* kWatchdogLabel = "com.velmora.orvomonitor";

const std::vector<std::string> kEnableService = {"launchctl", "enable", "system/com.velmora.orvo"};
const std::vector<std::string> kBootstrapService = {"launchctl", "bootstrap", "system", kServicePlist};
const std::vector<std::string> kEnableWatchdog = {"launchctl", "enable", "system/com.velmora.orvomonitor"};
const std::vector<std::string> kPrintDisabled = {"launchctl", "print-disabled", "system"};
const std::vector<std::string> kPrintWatchdog = {"launchctl", "print", "system/com.velmora.orvomonitor"};
const std::vector<std::string> kBootstrapWatchdog = {"launchctl", "bootstrap", "system", kWatchdogPlist};
const std::vector<std::string> kBootoutService = {"launchctl", "bootout", "system", kServicePlist};

bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// A definition as a daemon's install writes it (0644 under root's umask), for a program that only
// holds until it is stopped.
void WriteDefinition(const std::string& path, const std::string& label, bool runAtLoad,
                     const std::string& program = "/bin/sleep") {
  testsupport::WriteFile(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                               "\t<key>KeepAlive</key>\n\t<true/>\n"
                               "\t<key>Label</key>\n\t<string>" + label + "</string>\n"
                               "\t<key>ProgramArguments</key>\n\t<array>\n\t\t<string>" + program + "</string>\n"
                               "\t\t<string>600</string>\n\t</array>\n"
                               "\t<key>RunAtLoad</key>\n\t<" + (runAtLoad ? "true" : "false") + "/>\n"
                               "</dict>\n</plist>\n");
  chmod(path.c_str(), 0644);
}

// A connected client of the helper's socket (-1 when it cannot connect).
int Connect() {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, kSocket);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void Write(int fd, const std::string& bytes) {
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Everything the helper sends until it closes the connection.
std::string ReadToEnd(int fd) {
  timeval limit{.tv_sec = 60, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string reply;
  char buffer[1024];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  return reply;
}

class UnixHelper : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::UseMachost();
    fs::create_directories("/Library/LaunchDaemons");
    WriteDefinition(kServicePlist, kServiceLabel, true);
    WriteDefinition(kWatchdogPlist, kWatchdogLabel, false);
  }

  void TearDown() override {
    if (helper_.Pid() > 0) {
      (void)helper_.Kill(SIGKILL);
      (void)helper_.Wait();
    }
    MachostLab::StopLaunchd();  // and with it the daemons it runs
  }

  void StartHelper() {
    auto started = exec::Start({ORVO_BUILD_DIR "/src/unix-helper/orvo-helper"},
                               {.newProcessGroup = false, .stdoutPath = Stdout(), .stderrPath = Stderr()});
    ASSERT_TRUE(started.has_value()) << started.error().Message();
    helper_ = *started;
    ASSERT_TRUE(Eventually([] {
      const int fd = Connect();
      if (fd < 0) return false;
      close(fd);
      return true;
    })) << Log();
    Eventually([this] { return Log().find("waiting for commands") != std::string::npos; });
    // The probing connections above were closed without data; only what follows counts.
    Eventually([this] { return Log().find("❌ Failed to read: EOF\n") != std::string::npos; });
    MachostLab::ClearLog();
  }

  // Sends one command as one write and returns the whole reply.
  static std::string Command(const std::string& bytes) {
    const int fd = Connect();
    EXPECT_GE(fd, 0);
    if (fd < 0) return "";
    Write(fd, bytes);
    std::string reply = ReadToEnd(fd);
    close(fd);
    return reply;
  }

  static bool Loaded(const std::string& label) { return MachostLab::State().at("jobs").contains(label); }

  std::string Stdout() const { return (output_.Path() / "stdout").string(); }
  std::string Stderr() const { return (output_.Path() / "stderr").string(); }
  std::string Log() const { return testsupport::ReadFile(Stderr()); }

  testsupport::TempDir output_;
  exec::Process helper_;
};

TEST_F(UnixHelper, StartServiceLoadsBothDaemonsAndStopServiceOnlyTheClient) {
  StartHelper();
  EXPECT_EQ(Command("start-service"), "✅ Service started");
  EXPECT_EQ(MachostLab::Argvs("launchctl"),
            (Argvs{kEnableService, kBootstrapService, kPrintWatchdog, kEnableWatchdog, kBootstrapWatchdog}));
  EXPECT_TRUE(Loaded(kServiceLabel));
  EXPECT_TRUE(Loaded(kWatchdogLabel));
  EXPECT_NE(Log().find("📩 Received command: start-service\n"), std::string::npos) << Log();
  EXPECT_EQ(testsupport::ReadFile(Stdout()), "");

  MachostLab::ClearLog();
  EXPECT_EQ(Command("stop-service"), "🛑 Service stopped");
  EXPECT_EQ(MachostLab::Argvs("launchctl"), (Argvs{kBootoutService}));
  EXPECT_FALSE(Loaded(kServiceLabel));
  EXPECT_TRUE(Loaded(kWatchdogLabel)) << "the watchdog stays to restore the host";

  // The watchdog is known: only the client is loaded, and the console says so.
  MachostLab::ClearLog();
  EXPECT_EQ(Command("start-service"), "✅ Service started");
  EXPECT_EQ(MachostLab::Argvs("launchctl"), (Argvs{kEnableService, kBootstrapService, kPrintWatchdog}));
  EXPECT_EQ(testsupport::ReadFile(Stdout()), "ℹ️  Service already bootstrapped\n");
}

TEST_F(UnixHelper, FailuresCarryLaunchctlsOwnText) {
  StartHelper();
  ASSERT_EQ(Command("start-service"), "✅ Service started");
  MachostLab::ClearLog();
  // Loaded already: launchctl refuses, and the watchdog step does not run.
  EXPECT_EQ(Command("start-service"), "❌ start failed: Bootstrap failed: 5: Input/output error\n");
  EXPECT_EQ(MachostLab::Argvs("launchctl"), (Argvs{kEnableService, kBootstrapService, kPrintDisabled}));

  ASSERT_EQ(Command("stop-service"), "🛑 Service stopped");
  EXPECT_EQ(Command("stop-service"), "❌ stop orvo failed: Boot-out failed: 3: No such process\n");

  MachostLab::Run({"launchctl", "bootout", "system/com.velmora.orvomonitor"});
  MachostLab::Machost({"fail", "--status", "37", "--stdout", "out\n", "--stderr",
                       "Bootstrap failed: 37: Operation already in progress\n", "launchctl", "bootstrap", "system",
                       kWatchdogPlist});
  EXPECT_EQ(Command("start-service"), "❌ watchdog launch failed: out\nBootstrap failed: 37: Operation already in progress\n");
  EXPECT_TRUE(Loaded(kServiceLabel)) << "the client daemon stays loaded";
}

// A `launchctl disable` of an earlier run is cleared; a switch under Login Items is named, since
// launchctl itself says only "Input/output error".
TEST_F(UnixHelper, AJobSwitchedOffIsEnabledOrNamed) {
  StartHelper();
  MachostLab::Run({"launchctl", "disable", "system/com.velmora.orvo"});
  EXPECT_EQ(Command("start-service"), "✅ Service started");
  EXPECT_TRUE(Loaded(kServiceLabel));
  ASSERT_EQ(Command("stop-service"), "🛑 Service stopped");

  MachostLab::Machost({"launchd", "login-items", "off", kServiceLabel});
  const std::string refused = Command("start-service");
  EXPECT_TRUE(refused.starts_with("❌ start failed: com.velmora.orvo is switched off in System Settings > General > "
                                  "Login Items; allow it there (Bootstrap failed: 5: Input/output error"))
      << refused;
  EXPECT_FALSE(Loaded(kServiceLabel));
}

TEST_F(UnixHelper, OnlyTheExactBytesOfOneReadAreACommand) {
  StartHelper();
  for (const std::string& command : std::vector<std::string>{"start-service\n", "START-SERVICE", "Stop-Service",
                                                              " start-service", "start-service ",
                                                              std::string("stop-service\0", 13), "start", "status"}) {
    EXPECT_EQ(Command(command), "❓ Unknown command") << command;
  }
  EXPECT_EQ(MachostLab::Argvs("launchctl"), Argvs{});
  EXPECT_NE(Log().find("📩 Received command: START-SERVICE\n"), std::string::npos);
  EXPECT_NE(Log().find("📩 Received command:  start-service\n"), std::string::npos) << "logged untrimmed";

  // A command split over two writes: the reply comes from the first part alone, before the rest is sent.
  const int fd = Connect();
  ASSERT_GE(fd, 0);
  Write(fd, "start-");
  char reply[64];
  const ssize_t n = read(fd, reply, sizeof reply);
  EXPECT_EQ(std::string(reply, n > 0 ? static_cast<std::size_t>(n) : 0), "❓ Unknown command");
  send(fd, "service", 7, MSG_NOSIGNAL);
  close(fd);

  // At most 512 bytes are read.
  EXPECT_EQ(Command(std::string(1000, 'a')), "❓ Unknown command");
  EXPECT_NE(Log().find("📩 Received command: " + std::string(512, 'a') + "\n"), std::string::npos);
  EXPECT_EQ(Log().find(std::string(513, 'a')), std::string::npos);
  EXPECT_EQ(MachostLab::Argvs("launchctl"), Argvs{});
  EXPECT_FALSE(Loaded(kServiceLabel));
}

TEST_F(UnixHelper, AConnectionClosedWithoutDataGetsNoReply) {
  StartHelper();
  const int fd = Connect();
  ASSERT_GE(fd, 0);
  shutdown(fd, SHUT_WR);
  EXPECT_EQ(ReadToEnd(fd), "");
  close(fd);
  // Two such lines: the fixture's probe and this one.
  EXPECT_TRUE(Eventually([this] {
    const std::string log = Log();
    const auto first = log.find("❌ Failed to read: EOF\n");
    return first != std::string::npos && log.find("❌ Failed to read: EOF\n", first + 1) != std::string::npos;
  })) << Log();
}

TEST_F(UnixHelper, EachConnectionIsServedOnItsOwn) {
  StartHelper();
  const int silent = Connect();  // says nothing and holds its connection
  ASSERT_GE(silent, 0);
  EXPECT_EQ(Command("status"), "❓ Unknown command");
  EXPECT_EQ(Command("start-service"), "✅ Service started");
  close(silent);
}

// Every local user may connect: one who stays silent is let go after a time limit, so silent
// connections cannot pile up threads and descriptors in the root helper.
TEST_F(UnixHelper, ASilentConnectionIsClosedAfterTheReadLimit) {
  StartHelper();
  const int fd = Connect();
  ASSERT_GE(fd, 0);
  const auto connected = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadToEnd(fd), "");
  EXPECT_GE(std::chrono::steady_clock::now() - connected, 4500ms);
  close(fd);
  EXPECT_TRUE(Eventually([this] {
    return Log().find("❌ Failed to read: read unix /var/run/orvo-helper.sock->: i/o timeout\n") != std::string::npos;
  })) << Log();
}

// Silent callers hold at most 32 threads, and cannot keep the UI out: at the cap the one that has
// waited longest is closed for the newcomer, whose command is served at once.
TEST_F(UnixHelper, AtTheCapTheOldestSilentCallerMakesRoom) {
  StartHelper();
  std::vector<int> silent;
  for (int i = 0; i < 32; ++i) {
    silent.push_back(Connect());
    // Each is being read on a thread of the helper, in this order, before the next comes.
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Command("unknown"), "❓ Unknown command");
  // Closed by then, well before the read limit; the second oldest still waits.
  pollfd oldest{.fd = silent[0], .events = POLLIN, .revents = 0}, next{.fd = silent[1], .events = POLLIN, .revents = 0};
  EXPECT_EQ(poll(&oldest, 1, 1000), 1);
  EXPECT_EQ(ReadToEnd(silent[0]), "");
  EXPECT_EQ(poll(&next, 1, 0), 0);
  for (int fd : silent) close(fd);
  EXPECT_TRUE(Eventually([this] { return Command("unknown") == "❓ Unknown command"; })) << Log();
}

// Out of descriptors, the accept loop pauses between tries instead of spinning and flooding the log.
TEST_F(UnixHelper, AcceptFailuresAreNotABusyLoop) {
  StartHelper();
  const auto open = std::distance(fs::directory_iterator(fs::path("/proc") / std::to_string(helper_.Pid()) / "fd"),
                                  fs::directory_iterator());
  const rlimit limit{.rlim_cur = static_cast<rlim_t>(open + 1), .rlim_max = static_cast<rlim_t>(open + 1)};
  ASSERT_EQ(prlimit(helper_.Pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
  std::vector<int> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(Connect());  // the first takes the last descriptor
  std::this_thread::sleep_for(2s);
  const std::string failure = "❌ Accept error: accept unix /var/run/orvo-helper.sock: accept: too many open files\n";
  const std::string log = Log();
  const std::size_t failures = testsupport::Occurrences(log, failure);
  EXPECT_GE(failures, 1) << log;
  EXPECT_LE(failures, 40) << "tries in 2 s";
  for (int fd : silent) close(fd);
}

TEST_F(UnixHelper, AStaleSocketFileIsReplacedAndEveryUserMayConnect) {
  {  // a socket file whose listener has gone, as a killed helper leaves it
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, kSocket);
    ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(stale);
  }
  ASSERT_EQ(Connect(), -1);
  StartHelper();
  struct stat info {};
  ASSERT_EQ(stat(kSocket, &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0666u);
  EXPECT_EQ(Command("start-service"), "✅ Service started");
  EXPECT_NE(Log().find("🚀 orvo-helper running and waiting for commands...\n"), std::string::npos);
}

TEST_F(UnixHelper, ASocketThatCannotBeMadeEndsTheProgramWithStatus1) {
  fs::create_directories(fs::path(kSocket) / "in-the-way");  // a directory is not removed
  auto started = exec::Start({ORVO_BUILD_DIR "/src/unix-helper/orvo-helper"},
                             {.newProcessGroup = false, .stdoutPath = Stdout(), .stderrPath = Stderr()});
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(started->Wait().error().Message(), "exit status 1");
  EXPECT_NE(Log().find("❌ Failed to listen on socket: listen unix /var/run/orvo-helper.sock: bind: address already in use\n"),
            std::string::npos)
      << Log();
  EXPECT_EQ(Log().find("waiting for commands"), std::string::npos);
}

// Anyone may ask for "start-service", so the helper hands launchd only a definition that no one but
// an administrator can have written.
TEST_F(UnixHelper, DefinitionsOthersCouldHaveWrittenAreRefused) {
  StartHelper();
  const struct {
    const char* what;
    std::function<void()> make;
    std::string reply;
  } cases[] = {
      {"world-writable", [] { chmod(kServicePlist, 0666); },
       "❌ start failed: refusing /Library/LaunchDaemons/com.velmora.orvo.plist: writable by group or others"},
      {"group-writable", [] { chmod(kServicePlist, 0664); },
       "❌ start failed: refusing /Library/LaunchDaemons/com.velmora.orvo.plist: writable by group or others"},
      {"owned by a user", [] { ASSERT_EQ(chown(kServicePlist, 1000, 1000), 0); },
       "❌ start failed: refusing /Library/LaunchDaemons/com.velmora.orvo.plist: owned by user 1000"},
      {"a link", [] {
         fs::rename(kServicePlist, "/Library/elsewhere.plist");
         fs::create_symlink("/Library/elsewhere.plist", kServicePlist);
       },
       "❌ start failed: refusing /Library/LaunchDaemons/com.velmora.orvo.plist: not a regular file"},
      {"in a directory others may write", [] { chmod("/Library/LaunchDaemons", 0777); },
       "❌ start failed: refusing /Library/LaunchDaemons: writable by group or others"},
      {"a program in a folder others may write", [] {
         fs::create_directories("/Library/Drop");
         chmod("/Library/Drop", 0777);
         fs::copy_file("/bin/sleep", "/Library/Drop/sleep");
         WriteDefinition(kServicePlist, kServiceLabel, true, "/Library/Drop/sleep");
       },
       "❌ start failed: refusing /Library/Drop: writable by group or others"},
      {"a program owned by a user", [] {
         fs::copy_file("/bin/sleep", "/Library/sleep");
         ASSERT_EQ(chown("/Library/sleep", 1000, 1000), 0);
         WriteDefinition(kServicePlist, kServiceLabel, true, "/Library/sleep");
       },
       "❌ start failed: refusing /Library/sleep: owned by user 1000"},
      {"a program behind a link a user owns", [] {
         fs::create_directories("/Library/Drop");
         fs::create_symlink("/bin/sleep", "/Library/Drop/sleep");
         ASSERT_EQ(lchown("/Library/Drop/sleep", 1000, 1000), 0);
         WriteDefinition(kServicePlist, kServiceLabel, true, "/Library/Drop/sleep");
       },
       "❌ start failed: refusing /Library/Drop/sleep: owned by user 1000"},
      {"no program named", [] { testsupport::WriteFile(kServicePlist, "<plist><dict></dict></plist>"); },
       "❌ start failed: refusing /Library/LaunchDaemons/com.velmora.orvo.plist: names no program"},
      {"the watchdog's, world-writable", [] { chmod(kWatchdogPlist, 0666); },
       "❌ watchdog launch failed: refusing /Library/LaunchDaemons/com.velmora.orvomonitor.plist: writable by group "
       "or others"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    MachostLab::ClearLog();
    EXPECT_EQ(Command("start-service"), c.reply);
    const bool clientTrusted = c.reply.starts_with("❌ watchdog");
    EXPECT_EQ(MachostLab::Argvs("launchctl"),
              clientTrusted ? (Argvs{kEnableService, kBootstrapService, kPrintWatchdog}) : Argvs{});
    EXPECT_FALSE(Loaded(kWatchdogLabel));
    // Back to what install leaves.
    (void)exec::RunReal({"launchctl", "bootout", "system/com.velmora.orvo"});
    fs::remove(kServicePlist);
    fs::remove("/Library/elsewhere.plist");
    fs::remove_all("/Library/Drop");
    fs::remove("/Library/sleep");
    chmod("/Library/LaunchDaemons", 0755);
    WriteDefinition(kServicePlist, kServiceLabel, true);
    WriteDefinition(kWatchdogPlist, kWatchdogLabel, false);
  }
  MachostLab::ClearLog();
  EXPECT_EQ(Command("start-service"), "✅ Service started");
}

// Only the UI may drive the helper: a caller of another uid, or root running another program, gets
// a one-line refusal, the log names it, and launchctl never runs.
TEST_F(UnixHelper, CallersOtherThanTheUiAreRefusedAndNothingIsDone) {
  if (!config::PeerCheck) GTEST_SKIP() << "built without ORVO_PEER_CHECK";
  StartHelper();
  ASSERT_EQ(Command("start-service"), "✅ Service started");
  MachostLab::ClearLog();
  const auto asNobody = [](const std::string& command) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(126);
      const std::string reply = Command(command);
      (void)!write(out[1], reply.data(), reply.size());
      _exit(0);
    }
    close(out[1]);
    const std::string reply = ReadToEnd(out[0]);
    close(out[0]);
    waitpid(child, nullptr, 0);
    return std::make_pair(reply, std::string("runs as uid 65534, neither root nor uid 0"));
  };
  const auto inPython = [](const std::string& command) {
    const auto outcome = exec::RunReal({"python3", "-c", R"(
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect("/var/run/orvo-helper.sock")
s.sendall(sys.argv[1].encode())
reply = b""
while chunk := s.recv(1024):
    reply += chunk
sys.stdout.write(reply.decode()))", command},
                                       10s);
    return std::make_pair(outcome.out, std::string("not a client program"));
  };
  const std::function<std::pair<std::string, std::string>(const std::string&)> callers[] = {asNobody, inPython};
  for (const auto& caller : callers) {
    for (const std::string command : {"stop-service", "start-service"}) {
      const auto [reply, reason] = caller(command);
      EXPECT_EQ(reply, "❌ Refused: not the desktop UI") << command;
      EXPECT_TRUE(Eventually([&] {
        return testsupport::Occurrences(Log(), ": " + reason + "\n") >= (command == "stop-service" ? 1u : 2u);
      })) << Log();
    }
  }
  EXPECT_EQ(MachostLab::Argvs("launchctl"), Argvs{});
  EXPECT_TRUE(Loaded(kServiceLabel));
  const std::string log = Log();
  EXPECT_NE(log.find("❌ Peer check refused PID "), std::string::npos) << log;
  EXPECT_NE(log.find("python3"), std::string::npos) << "the log names the program: " << log;
  EXPECT_EQ(Command("stop-service"), "🛑 Service stopped") << "the UI is still served";
}

}  // namespace
