// orvo-wg INTERFACE: our WireGuard device on a TUN interface of that name, in the foreground,
// configured only through its UAPI socket (/var/run/wireguard/INTERFACE.sock, for `wg`), until
// SIGTERM or SIGINT. --mac-path (for benchmarks) takes the packet path a Mac has: no virtio-net
// header on the TUN device, no UDP GSO or GRO, one system call per datagram.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/Log.h"
#include "platform/wg/Device.h"
#include "platform/wg/UdpBind.h"
#ifdef __APPLE__
#include "platform/wg/MacUtun.h"
#else
#include "platform/wg/LinuxTun.h"
#endif

namespace {

constexpr int kDefaultMtu = 1420;

int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s [-v|--verbose] [--mac-path] INTERFACE\n", program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a peer gone mid-write gives EPIPE, never the end of the program
  bool verbose = false;
  bool macPath = false;
  std::string name;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-v" || arg == "--verbose") {
      verbose = true;
    } else if (arg == "--mac-path") {
      macPath = true;
    } else if (arg == "-h" || arg == "--help" || !name.empty() || arg.starts_with('-')) {
      return Usage(argv[0]);
    } else {
      name = arg;
    }
  }
  if (name.empty()) return Usage(argv[0]);

  // Every thread inherits the blocked signals; the main thread alone waits for them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

#ifdef __APPLE__
  auto tun = wg::MacUtun::Create(name, kDefaultMtu);
#else
  auto tun = wg::LinuxTun::Create(name, kDefaultMtu, /*offload=*/!macPath);
#endif
  if (!tun) {
    base::Logf("failed to create TUN device: {}", tun.error().Message());
    return 1;
  }
  wg::Logger logger(verbose ? wg::Logger::Level::kVerbose : wg::Logger::Level::kError, name);
  const auto calls = macPath ? wg::UdpBind::Calls::kOneByOne : wg::UdpBind::Calls::kBatched;
  auto device = wg::Device::Create(std::move(*tun), std::make_unique<wg::UdpBind>(calls), logger);
  if (!device) {
    base::Logf("failed to create device: {}", device.error().Message());
    return 1;
  }
  if (auto up = (*device)->Up(); !up) {
    base::Logf("failed to bring the device up: {}", up.error().Message());
    return 1;
  }
  base::Logf("{} is up; UAPI on /var/run/wireguard/{}.sock", name, name);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  base::Logf("received {}, shutting down", signal == SIGTERM ? "SIGTERM" : "SIGINT");
  (*device)->Close();
  return 0;
}
