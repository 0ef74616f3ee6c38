#pragma once
// A Mac's two networks with a TUN interface utun4 for the tunnel, the server address in the
// settings, and the kernel route layouts the routing code must produce.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/MachostLab.h"
#include "wireguard/utils/Settings.h"

namespace routingtest {

using testsupport::KernelRoute;
using testsupport::MachostLab;
using Argv = std::vector<std::string>;

inline constexpr const char* kServer = MachostLab::kServer;
inline constexpr const char* kClient = "10.64.0.2";
inline constexpr const char* kTunnel = "utun4";

// The lab's own layout: default through en0's router, the two connected networks.
inline std::set<KernelRoute> PhysicalLayout(const std::string& gateway = "192.168.1.1",
                                            const std::string& device = "en0") {
  return {{"default", gateway, device}, {"192.168.1.0/24", "", "en0"}, {"192.168.2.0/24", "", "en1"}};
}

// Connected: default and the two halves into the tunnel, the server through the physical gateway. The route to
// 255.255.255.0 is macOS's reading of the re-addressing step, which names no "netmask": the mask
// becomes the point-to-point destination.
inline std::set<KernelRoute> ConnectedLayout(const std::string& gateway = "192.168.1.1",
                                             const std::string& device = "en0") {
  return {{"default", "", kTunnel},
          {"0.0.0.0/1", "", kTunnel},
          {"128.0.0.0/1", "", kTunnel},
          {kServer, gateway, device},
          {"255.255.255.0", "", kTunnel},
          {"192.168.1.0/24", "", "en0"},
          {"192.168.2.0/24", "", "en1"}};
}

inline void SetServerAddress(const std::string& address) {
  std::lock_guard lock(utils::SettingsMutex);
  utils::WGServerConfig.ExternalIP = address;
}

// The route and ifconfig commands run through sudo, in order.
inline std::vector<Argv> RoutingRuns() { return MachostLab::Argvs("sudo"); }

class RoutingTest : public testing::Test {
 protected:
  void SetUp() override {
    MachostLab::MakeTun(kTunnel);
    SetServerAddress(kServer);
    MachostLab::ClearLog();
  }

  MachostLab lab_;
};

}  // namespace routingtest
