#include "support/ServerSimProcess.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "config/Config.h"

extern char** environ;

namespace testsupport {
namespace {

// The first line the process writes, waiting up to the timeout for it.
std::string ReadFirstLine(int fd, int timeoutMs) {
  std::string line;
  pollfd p{fd, POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&p, 1, timeoutMs) == 1) {
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

}  // namespace

ServerSimProcess::ServerSimProcess(const std::vector<std::string>& extraArgs) {
  const std::string node = ORVO_NODE_EXECUTABLE;
  const std::filesystem::path toolDir = std::filesystem::path(ORVO_SOURCE_DIR) / "tools" / "server-sim";
  if (node.empty() || !std::filesystem::exists(toolDir / "node_modules")) {
    ADD_FAILURE() << "server-sim cannot run: node or " << toolDir / "node_modules"
                  << " missing (scripts/bootstrap, then npm ci there)";
    return;
  }
  std::vector<std::string> args = {node, (toolDir / "server-sim.js").string(),
                                   "--kem-salt", std::string(config::KEMSalt),
                                   "--kem-info", std::string(config::KEMInfo),
                                   "--record", (dir_.Path() / "record.jsonl").string(),
                                   "--listen", "127.0.0.1",
                                   "--key-port", "0",
                                   "--peer-port", "0"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());  // a repeated option overrides
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const int spawned = posix_spawn(&pid_, node.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << node << ": " << std::strerror(spawned);
    return;
  }
  const std::string line = ReadFirstLine(out[0], 15000);
  close(out[0]);
  const auto ready = nlohmann::json::parse(line, nullptr, false);
  if (!ready.is_object() || ready.value("event", "") != "listening") {
    ADD_FAILURE() << "server-sim did not report listening: " << line;
    return;
  }
  keyPort_ = ready.value("keyPort", 0);
  peerPort_ = ready.value("peerPort", 0);
}

ServerSimProcess::~ServerSimProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

std::vector<nlohmann::json> ServerSimProcess::Records() const {
  std::vector<nlohmann::json> records;
  const auto path = dir_.Path() / "record.jsonl";
  if (!std::filesystem::exists(path)) return records;
  std::istringstream lines(ReadFile(path));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) records.push_back(nlohmann::json::parse(line));
  }
  return records;
}

}  // namespace testsupport
