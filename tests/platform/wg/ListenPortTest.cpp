// Changing the listen port of a running device with the default UDP bind, on the loopback of a
// private network namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "DeviceHarness.h"
#include "TestPackets.h"
#include "platform/wg/UdpBind.h"

namespace wgtest {
namespace {

using namespace wg;

// A device over a fake TUN and the real UDP bind, up on a free port.
struct BoundDevice {
  crypto::X25519KeyPair keys = crypto::GenerateX25519KeyPair();
  std::shared_ptr<FakeTun::State> tun = std::make_shared<FakeTun::State>();
  LogCapture log;
  std::unique_ptr<Device> device;

  BoundDevice() {
    DeviceOptions options;
    options.uapiDirectory.clear();
    auto created =
        Device::Create(std::make_unique<FakeTun>(tun), std::make_unique<UdpBind>(), log.MakeLogger(), options);
    EXPECT_TRUE(created.has_value());
    device = std::move(*created);
    EXPECT_TRUE(device->IpcSet("private_key=" + KeyToHex(keys.privateKey) + "\n").has_value());
    EXPECT_TRUE(device->Up().has_value());
  }
  std::string Port() {
    const std::string text = *device->IpcGet();
    const std::size_t at = text.find("listen_port=") + 12;
    return text.substr(at, text.find('\n', at) - at);
  }
  std::size_t Count(std::string_view text) {
    std::lock_guard lock(log.mutex);
    return static_cast<std::size_t>(
        std::count_if(log.lines.begin(), log.lines.end(), [&](const std::string& l) { return l.contains(text); }));
  }
};

TEST(ListenPort, APortInUseIsReportedAndDownStillStopsEveryPeerAndZeroesItsKeys) {
  const std::size_t before = Keypair::LiveCount();
  auto a = std::make_unique<BoundDevice>();
  BoundDevice b;
  ASSERT_TRUE(a->device->IpcSet("public_key=" + KeyToHex(b.keys.publicKey) + "\nallowed_ip=10.9.0.2/32\nendpoint=127.0.0.1:" +
                                b.Port() + "\n"));
  ASSERT_TRUE(b.device->IpcSet("public_key=" + KeyToHex(a->keys.publicKey) +
                               "\nallowed_ip=10.9.0.1/32\nendpoint=127.0.0.1:" +
                               a->Port() + "\n"));
  const auto packet = UdpPacket("10.9.0.1", "10.9.0.2", "through the tunnel");
  a->tun->Inject(packet);
  ASSERT_EQ(b.tun->TakeWritten(5000ms), packet);
  // Keepalives from now on (not before: two initiations crossing would wait for a retry).
  ASSERT_TRUE(b.device->IpcSet("public_key=" + KeyToHex(a->keys.publicKey) + "\npersistent_keepalive_interval=1\n"));

  // Another socket holds the port b is asked to move to.
  const int holder = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  std::istringstream change("listen_port=" + std::to_string(ntohs(addr.sin_port)) + "\n");
  const UapiResult result = b.device->UapiSet(change);
  close(holder);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, -EADDRINUSE);
  EXPECT_TRUE(result.error().message.contains("failed to set listen_port")) << result.error().message;

  a.reset();  // only b's sessions are left
  EXPECT_GT(Keypair::LiveCount(), before);
  ASSERT_TRUE(b.device->Down());
  EXPECT_TRUE(Eventually([&] { return Keypair::LiveCount() == before; })) << "down wipes the sessions";
  const std::size_t keepalives = b.Count("Sending keepalive packet");
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(b.Count("Sending keepalive packet"), keepalives) << "the peer's timers stopped with the device";
}

}  // namespace
}  // namespace wgtest
