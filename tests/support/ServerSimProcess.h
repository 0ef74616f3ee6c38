#pragma once
// tools/server-sim as a running process on loopback, for tests that meet the independent key and
// peer services. Both services listen on free ports unless the arguments say otherwise.
#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/TempDir.h"

namespace testsupport {

class ServerSimProcess {
 public:
  // Starts it with the client's KEM salt and info and waits until both services listen; a start
  // that fails is a test failure and leaves KeyPort() at 0.
  explicit ServerSimProcess(const std::vector<std::string>& extraArgs = {});
  ~ServerSimProcess();
  ServerSimProcess(const ServerSimProcess&) = delete;
  ServerSimProcess& operator=(const ServerSimProcess&) = delete;

  int KeyPort() const { return keyPort_; }
  int PeerPort() const { return peerPort_; }
  // Every request recorded so far, oldest first.
  std::vector<nlohmann::json> Records() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int keyPort_ = 0;
  int peerPort_ = 0;
};

}  // namespace testsupport
