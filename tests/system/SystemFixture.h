#pragma once
// The whole product as the desktop UI meets it: orvo-service run from a directory of its own, the
// Mac's networks from the host stand-in, and the server (key service, peer service and a
// wireguard-go peer) in the lab's router namespace at 203.0.113.10. Each case gets its own lab.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/exec/Exec.h"
#include "support/MachostLab.h"
#include "support/TempDir.h"

namespace systemtest {

// The lab's router namespace, where the server lives.
inline constexpr const char* kRouterNamespace = "machost-lan";
// The server's address inside the tunnel (its wg0).
inline constexpr const char* kServerTunnelAddress = "10.8.0.1";
// The token every case sends.
inline constexpr const char* kToken = "test-token";

// The lab server as an element of the UI's server list.
std::string LabServer();

// One orvoctl script line: a control message and the seconds its reply may take.
std::string Step(const std::string& name, const std::string& value = "", double within = 30);
// A script line that only listens for pushes.
std::string Listen(double seconds);

// The UI's road to a tunnel: token, server list, probing, connect.
std::vector<std::string> ConnectSteps();

// Runs fn on a thread of its own inside the router namespace; sockets it opens stay there.
void InRouterNamespace(const std::function<void()>& fn);

class SystemFixture : public testing::Test {
 protected:
  SystemFixture();
  void TearDown() override;

  // Starts the server with these server-sim options added and waits until it listens.
  void StartServer(const std::vector<std::string>& extraOptions = {});
  // Ends the server: its key and peer services and its WireGuard device go away.
  void StopServer();
  void StartService();

  // Runs orvoctl with a script of JSON lines; its output holds the frames that came back.
  exec::Outcome Orvoctl(const std::vector<std::string>& steps) const;

  // True once a ping to the server's tunnel address answers (ten tries, a second each).
  static bool ServerAnswersThroughTheTunnel();

  std::string ServiceLog() const;
  // What the service wrote to standard output (console lines, the masked configuration text).
  std::string ServiceOutput() const;
  // The log, standard output and standard error together, for what must appear in none of them.
  std::string EverythingTheServiceWrote() const;
  pid_t ServicePid() const { return service_.Pid(); }
  // The server's record of the requests it got, oldest first.
  std::vector<nlohmann::json> ServerRecords() const;
  // The server's records of requests to this path.
  std::vector<nlohmann::json> Records(const std::string& path) const;

  testsupport::TempDir dir_;
  testsupport::MachostLab lab_;
  const std::set<testsupport::KernelRoute> originalRoutes_;

 private:
  exec::Process server_, service_;
};

}  // namespace systemtest
