#include "platform/crypto/ServerSimScript.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "support/TempDir.h"

extern char** environ;

namespace testsupport {

std::vector<std::string> RunServerSimScript(std::string_view script, const std::vector<std::string>& inputLines) {
  const std::string node = ORVO_NODE_EXECUTABLE;
  const std::filesystem::path toolDir = std::filesystem::path(ORVO_SOURCE_DIR) / "tools" / "server-sim";
  if (node.empty()) {
    ADD_FAILURE() << "node not found at configure time; scripts/bootstrap installs it";
    return {};
  }
  if (!std::filesystem::exists(toolDir / "node_modules")) {
    ADD_FAILURE() << "no node_modules in " << toolDir << "; run npm ci there (scripts/test does)";
    return {};
  }

  TempDir dir;
  const auto inPath = dir.Path() / "in.jsonl";
  const auto outPath = dir.Path() / "out.jsonl";
  std::string input;
  for (const auto& line : inputLines) input += line + "\n";
  WriteFile(inPath, input);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string scriptPath = (toolDir / script).string();
  std::vector<char*> argv = {const_cast<char*>(node.c_str()), const_cast<char*>(scriptPath.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, node.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << node << ": " << std::strerror(spawned);
    return {};
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << scriptPath << " failed with wait status " << status;
    return {};
  }

  std::vector<std::string> lines;
  std::istringstream output(ReadFile(outPath));
  for (std::string line; std::getline(output, line);) lines.push_back(line);
  return lines;
}

}  // namespace testsupport
