// The UAPI served on a Unix socket, as `wg` talks to it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "FakeBind.h"
#include "FakeTun.h"
#include "platform/wg/Device.h"
#include "support/TempDir.h"

namespace wgtest {
namespace {

using namespace wg;

// Puts a device with a fake TUN and a fake network behind its Unix socket and checks the exact
// text of the replies, plus the life of the socket file. SetUp builds one device per test, and
// each Exchange opens its own connection, so settings made by one exchange show up in the next.
// The directory is declared before the device, which means the device is destroyed while its
// directory still exists.
struct SocketFixture : testing::Test {
  testsupport::TempDir dir;
  std::unique_ptr<Device> device;

  void SetUp() override { device = MakeDevice().value(); }

  base::Result<std::unique_ptr<Device>> MakeDevice() {
    DeviceOptions options;
    options.uapiDirectory = (dir.Path() / "wireguard").string();
    return Device::Create(std::make_unique<FakeTun>(std::make_shared<FakeTun::State>(), "utun7"),
                          std::make_unique<FakeBind>(std::make_shared<FakeNetwork>(), "192.0.2.1"), Logger(), options);
  }
  std::string Path() { return (dir.Path() / "wireguard" / "utun7.sock").string(); }

  // Sends request and reads until the peer closes or the reply holds `replies` errno lines.
  std::string Exchange(const std::string& request, int replies = 1) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, Path().c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string reply;
    char buf[4096];
    auto count = [&] {
      int n = 0;
      // An errno line counts once a blank line follows it, so a reply cut after "errno=0\n" still
      // counts 0 and reading goes on.
      for (std::size_t p = reply.find("errno="); p != std::string::npos; p = reply.find("errno=", p + 1)) {
        if (reply.find("\n\n", p) != std::string::npos) ++n;
      }
      return n;
    };
    while (count() < replies) {
      const ssize_t n = read(fd, buf, sizeof buf);
      // End of stream or an error returns what has arrived, and the caller's comparison then shows
      // the gap.
      if (n <= 0) break;
      reply.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return reply;
  }
};

TEST_F(SocketFixture, AnswersGetAndSetWithErrnoLines) {
  EXPECT_EQ(Exchange("set=1\nlisten_port=51821\n\n"), "errno=0\n\n");
  // The port comes from the set just above, which used another connection.
  EXPECT_EQ(Exchange("get=1\n\n"), "listen_port=51821\nerrno=0\n\n");
  EXPECT_EQ(Exchange("set=1\nlisten_port=abc\n\n"), "errno=-22\n\n");
}

TEST_F(SocketFixture, ServesSeveralOperationsPerConnection) {
  EXPECT_EQ(Exchange("set=1\nfwmark=3\n\nget=1\n\n", 2), "errno=0\n\nfwmark=3\nerrno=0\n\n");
}

TEST_F(SocketFixture, RefusesUnknownOperations) {
  EXPECT_EQ(Exchange("delete=1\n\n"), "errno=-22\n\n");
}

TEST_F(SocketFixture, SocketIsPrivateExclusiveAndRemovedOnClose) {
  struct stat st {};
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask 077 picks the group and other bits; the owner's bits are left unchecked.
  EXPECT_EQ(st.st_mode & 077, 0u) << "only the owner may connect";

  // Same directory and same TUN name while the first device is still open, hence the same socket
  // path.
  auto second = MakeDevice();
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().Message().find("already in use"), std::string::npos);

  device->Close();
  EXPECT_FALSE(std::filesystem::exists(Path()));
  device = MakeDevice().value();  // the name is free again
  EXPECT_EQ(Exchange("get=1\n\n"), "errno=0\n\n");
}

}  // namespace
}  // namespace wgtest
