#include "watchdog/WatchdogProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/MachostLab.h"
#include "wireguard/utils/WatchdogSecret.h"

namespace testsupport {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

WatchedProcess::WatchedProcess() {
  auto started = exec::Start({"sleep", "600"});
  EXPECT_TRUE(started) << started.error().Message();
  if (started) process_ = *started;
}

WatchedProcess::~WatchedProcess() { Kill(); }

void WatchedProcess::Kill() {
  if (!alive_ || process_.Pid() <= 0) return;
  alive_ = false;
  (void)process_.Kill(SIGKILL);
  (void)process_.Wait();
}

WatchdogProcess::WatchdogProcess() {
  UseMachost();
  exe_ = install_.Path() / "ORVOProcessMonitor";
  fs::copy_file(ORVO_BUILD_DIR "/src/watchdog/ORVOProcessMonitor", exe_);
}

WatchdogProcess::~WatchdogProcess() {
  if (Running()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void WatchdogProcess::WritePidFile(const std::string& content) const {
  WriteFile(install_.Path() / "ORVOApp.pid", content);
}

exec::Outcome WatchdogProcess::RunCommand(const std::vector<std::string>& args) const {
  exec::Argv argv = {exe_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return exec::RunReal(argv, std::chrono::minutes(1));  // start and stop wait for launchctl
}

void WatchdogProcess::Start(const std::vector<std::string>& args) {
  exec::Argv argv = {exe_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto started = exec::Start(argv, {.stdoutPath = (output_.Path() / "stdout").string(),
                                    .stderrPath = (output_.Path() / "stderr").string()});
  ASSERT_TRUE(started) << started.error().Message();
  pid_ = started->Pid();
}

void WatchdogProcess::StartWatching(pid_t pid, const std::vector<std::string>& args) {
  // The secret is written through a rename, so a fresh one is a new file.
  const auto secretFile = fs::path("/Library/Application Support/ORVO/.config") / utils::WatchdogSecretFileName;
  const auto identity = [&] {
    struct stat st {};
    return ::stat(secretFile.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  const ino_t before = identity();
  WritePidFile(std::to_string(pid));
  Start(args);
  for (int i = 0; i < 3000 && (identity() == 0 || identity() == before); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_NE(identity(), 0u);
  ASSERT_NE(identity(), before);
}

void WatchdogProcess::Signal(int signal) const { ASSERT_EQ(::kill(pid_, signal), 0); }

std::optional<int> WatchdogProcess::WaitForExit(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

bool WatchdogProcess::Running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

std::string WatchdogProcess::Log() const { return ReadFile(output_.Path() / "stderr"); }
std::string WatchdogProcess::Console() const { return ReadFile(output_.Path() / "stdout"); }

bool WatchdogProcess::WaitForLog(const std::string& text, std::chrono::seconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    if (Log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

std::string CurrentSecret() { return utils::ReadWatchdogSecret().value_or(""); }

http::Request EndpointPost(const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers,
                           const std::string& path, const std::vector<std::string>& omit) {
  auto request = http::NewRequest("POST", "http://localhost:8765" + path, body);
  EXPECT_TRUE(request);
  std::vector<std::pair<std::string, std::string>> all = {{"Content-Type", "application/json"},
                                                          {std::string(utils::WatchdogSecretHeader), CurrentSecret()}};
  for (const auto& name : omit) {
    std::erase_if(all, [&](const auto& h) { return strcasecmp(h.first.c_str(), name.c_str()) == 0; });
  }
  for (const auto& [name, value] : headers) {
    std::erase_if(all, [&](const auto& h) { return strcasecmp(h.first.c_str(), name.c_str()) == 0; });
    all.emplace_back(name, value);
  }
  for (auto& [name, value] : all) request->SetHeader(name, value);
  return request.value_or(http::Request{});
}

http::Response Send(const http::Request& request) {
  auto response = http::Send(request, {.connect = 5s, .total = 20s});
  EXPECT_TRUE(response) << response.error().Message();
  return response.value_or(http::Response{});
}

}  // namespace testsupport
