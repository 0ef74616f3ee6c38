// Our device against the reference: Debian's wireguard-go, configured with wireguard-tools, in
// a second network namespace joined to ours by a veth pair.
//
//   test namespace: veth0 10.50.0.1/24, our device on utun7 10.60.0.1/24, UDP 51820
//   wgpeer:         veth1 10.50.0.2/24, wireguard-go on wg1 10.60.0.2/24, UDP 51821
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <regex>

#include "support/Commands.h"
#include "DeviceHarness.h"
#include "platform/wg/LinuxTun.h"
#include "platform/wg/UdpBind.h"

namespace wgtest {
namespace {

using namespace wg;
using testsupport::Background;
using testsupport::CommandResult;
using testsupport::RunCommand;

const std::string kPeerNs = "wgpeer";
const std::string kPeerRun = "/run/wg-peer";  // the peer's private view of /run/wireguard
const std::string kKeys = "/run/wg-test-keys";

// ASSERT_EQ returns from Must alone, so the caller runs on to its next line after a failure. When
// that happens in SetUp, gtest sees the fatal failure and skips the test body.
void Must(const std::vector<std::string>& args) {
  const CommandResult r = RunCommand(args);
  ASSERT_EQ(r.status, 0) << args[0] << " " << (args.size() > 1 ? args[1] : "") << ": " << r.output;
}

// The temporary stream is closed at the end of its statement, so the text is in the file before
// chmod runs. The wg tool takes keys as file names, not as values on the command line.
void WriteSecret(const std::string& path, const std::string& text) {
  std::ofstream(path) << text << "\n";
  chmod(path.c_str(), 0600);
}

// Builds the two-namespace network for each test and generates new keys. A test picks who may
// start the handshake through the flags of StartPeer and StartOurs: a side without an endpoint has
// nowhere to send until it has heard from the other.
struct Interop : testing::Test {
  crypto::X25519KeyPair ours = crypto::GenerateX25519KeyPair();
  crypto::X25519KeyPair theirs = crypto::GenerateX25519KeyPair();
  Key psk = crypto::GenerateX25519KeyPair().privateKey;
  // Copied into the device's options by StartOurs, so a test that shortens the timers must do it
  // before that call.
  Timing timing;
  LogCapture log;
  std::unique_ptr<Device> device;
  std::unique_ptr<Background> peer;

  void SetUp() override {
    Must({"ip", "netns", "add", kPeerNs});
    // veth1 is created directly inside the peer's namespace, so it needs no move afterwards.
    Must({"ip", "link", "add", "veth0", "type", "veth", "peer", "name", "veth1", "netns", kPeerNs});
    Must({"ip", "addr", "add", "10.50.0.1/24", "dev", "veth0"});
    Must({"ip", "link", "set", "veth0", "up"});
    Must({"ip", "-n", kPeerNs, "addr", "add", "10.50.0.2/24", "dev", "veth1"});
    Must({"ip", "-n", kPeerNs, "link", "set", "veth1", "up"});
    Must({"ip", "-n", kPeerNs, "link", "set", "lo", "up"});
    std::filesystem::create_directories(kPeerRun);
    std::filesystem::create_directories(kKeys);
    std::filesystem::create_directories("/run/wireguard");
  }

  void TearDown() override {
    // The peer is released before its namespace is deleted: a process still inside would keep the
    // namespace, and the veth pair with it, alive after its name is gone, and the next SetUp could
    // not create veth0. The delete uses RunCommand, not Must, so cleaning up after a half-finished
    // SetUp adds no further failures.
    if (device) device->Close();
    peer.reset();
    RunCommand({"ip", "netns", "del", kPeerNs});
  }

  // Runs a command in the peer's namespace with its private /run/wireguard.
  CommandResult InPeer(std::vector<std::string> args) {
    // With sh -c, the first argument after the script becomes $0, here the directory to mount, and
    // the rest become $@, the command itself, which needs no quoting. ip netns exec gives the
    // command its own mount namespace, so the bind mount is invisible to our side and has to be
    // repeated on each call.
    std::vector<std::string> all = {"ip", "netns", "exec", kPeerNs, "sh", "-c",
                                    "mount --bind \"$0\" /run/wireguard && exec \"$@\"", kPeerRun};
    all.insert(all.end(), args.begin(), args.end());
    return RunCommand(all);
  }

  // The preshared key is a parameter so that a test can give the two sides different ones. Without
  // an endpoint the peer has to learn our address from our first valid packet.
  void StartPeer(bool knowsOurEndpoint, const Key& peerPsk) {
    peer = std::make_unique<Background>(
        std::vector<std::string>{"ip", "netns", "exec", kPeerNs, "sh", "-c",
                                 "mount --bind \"$0\" /run/wireguard && exec wireguard-go wg1", kPeerRun},
        "/run/wireguard-go.log", std::vector<std::string>{"WG_PROCESS_FOREGROUND=1"});
    // The bind mount shows the same directory under two paths, so a socket the peer creates in its
    // /run/wireguard appears here under kPeerRun. wg set needs that socket, hence the wait.
    ASSERT_TRUE(Eventually([] { return std::filesystem::exists(kPeerRun + "/wg1.sock"); }))
        << "wireguard-go did not start";
    WriteSecret(kKeys + "/peer.key", KeyToBase64(theirs.privateKey));
    WriteSecret(kKeys + "/peer.psk", KeyToBase64(peerPsk));
    std::vector<std::string> set = {"wg", "set", "wg1", "listen-port", "51821", "private-key", kKeys + "/peer.key",
                                    "peer", KeyToBase64(ours.publicKey), "preshared-key", kKeys + "/peer.psk",
                                    "allowed-ips", "10.60.0.1/32"};
    if (knowsOurEndpoint) {
      set.push_back("endpoint");
      set.push_back("10.50.0.1:51820");
    }
    const CommandResult r = InPeer(set);
    ASSERT_EQ(r.status, 0) << r.output;
    Must({"ip", "-n", kPeerNs, "addr", "add", "10.60.0.2/24", "dev", "wg1"});
    Must({"ip", "-n", kPeerNs, "link", "set", "wg1", "mtu", "1420", "up"});
  }

  // extra comes last in the configuration, after public_key has opened the peer's section, so its
  // lines apply to that peer and not to the device.
  void StartOurs(bool knowsPeerEndpoint, const std::string& extra = "") {
    auto tun = LinuxTun::Create("utun7", 1420);
    ASSERT_TRUE(tun.has_value()) << tun.error().Message();
    DeviceOptions options;
    options.timing = timing;
    // The device takes over the TUN and the UDP bind; tun is moved from and must not be used
    // below.
    auto created = Device::Create(std::move(*tun), std::make_unique<UdpBind>(), log.MakeLogger(), options);
    ASSERT_TRUE(created.has_value()) << created.error().Message();
    device = std::move(*created);
    const std::string config = "private_key=" + KeyToHex(ours.privateKey) + "\nlisten_port=51820\npublic_key=" +
                               KeyToHex(theirs.publicKey) + "\npreshared_key=" + KeyToHex(psk) +
                               "\nallowed_ip=10.60.0.0/24\n" +
                               (knowsPeerEndpoint ? "endpoint=10.50.0.2:51821\n" : "") + extra;
    auto set = device->IpcSet(config);
    ASSERT_TRUE(set.has_value()) << set.error().Message();
    ASSERT_TRUE(device->Up().has_value());
    Must({"ip", "addr", "add", "10.60.0.1/24", "dev", "utun7"});
    Must({"ip", "link", "set", "utun7", "up"});
  }

  // Matching from the start of a line keeps a key from being found as the tail of a longer one.
  // Group 1 is that line start and group 2 the value. A missing key gives an empty string, and of
  // several equal keys the first is taken, which is enough with a single peer.
  std::string OurGet(const std::string& key) {
    const std::string text = device->IpcGet().value();
    const std::regex line("(^|\n)" + key + "=([^\n]*)");
    std::smatch m;
    return std::regex_search(text, m, line) ? m[2].str() : "";
  }
  // wg prints the peer's public key, a tab and the value. The cut runs from the first tab to the
  // first newline, so a value may hold tabs itself: "KEY\t892\t1024\n" gives "892\t1024".
  std::string PeerShow(const std::string& what) {
    const CommandResult r = InPeer({"wg", "show", "wg1", what});
    EXPECT_EQ(r.status, 0) << r.output;
    const auto tab = r.output.find('\t');
    return tab == std::string::npos ? "" : r.output.substr(tab + 1, r.output.find('\n') - tab - 1);
  }
  int PingFromOurs(int count) { return Replies(RunCommand(PingArgs(count, "10.60.0.2"))); }
  int PingFromPeer(int count) {
    auto args = PingArgs(count, "10.60.0.1");
    // Ping does not use the wg socket, so the plain namespace prefix is enough and InPeer's mount
    // is left out.
    args.insert(args.begin(), {"ip", "netns", "exec", kPeerNs});
    return Replies(RunCommand(args));
  }
  // Echoes go out 0.2 s apart, and a missing reply is waited for at most 2 s, so even a test that
  // expects no replies ends quickly.
  static std::vector<std::string> PingArgs(int count, const std::string& target) {
    return {"ping", "-n", "-c", std::to_string(count), "-i", "0.2", "-W", "2", target};
  }
  // Reads the count from ping's summary, as in "3 packets transmitted, 3 received". Output without
  // a summary counts as 0 replies.
  static int Replies(const CommandResult& r) {
    std::smatch m;
    return std::regex_search(r.output, m, std::regex("(\\d+) received")) ? std::stoi(m[1].str()) : 0;
  }
  // Counts lines, not occurrences. The lock is needed because the device logs while the test is
  // running.
  int CountLog(const std::string& text) {
    std::lock_guard lock(log.mutex);
    return static_cast<int>(std::count_if(log.lines.begin(), log.lines.end(),
                                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
};

// Runs f on a thread inside the peer's network namespace.
template <typename F>
auto InPeerNamespace(F f) {
  // setns moves just the calling thread, which is why f gets a thread of its own and nothing has
  // to be switched back. Sockets stay in the namespace they were created in. A failed switch is
  // thrown again from the future's get(), and anything f captured by reference must live until
  // then.
  return std::async(std::launch::async, [f] {
    const int ns = open(("/run/netns/" + kPeerNs).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = ns >= 0 && setns(ns, CLONE_NEWNET) == 0;
    if (ns >= 0) close(ns);
    if (!entered) throw std::runtime_error("setns failed");
    return f();
  });
}

// A fixed seed makes the bytes the same in every run, and different seeds tell the two directions
// of a transfer apart.
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

int ListenTcp(const char* address, std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  // Lets the bind succeed while connections of an earlier run on this port are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, address, &addr.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Returns -1 on failure with the socket already closed, so a caller can retry in a loop without
// leaking descriptors.
int ConnectTcp(const char* address, std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, address, &addr.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// send may accept part of the data, so the loop continues from what was taken. MSG_NOSIGNAL turns
// a vanished receiver into a false result instead of a SIGPIPE that ends the test program. The
// shutdown sends the end of stream that ReceiveAll waits for; the descriptor stays open for the
// caller to close.
bool SendAll(int fd, const std::vector<std::uint8_t>& data) {
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  return true;
}

// Reads until the sender's end of stream. An error ends the loop too and returns what had arrived,
// which then fails the caller's comparison.
std::vector<std::uint8_t> ReceiveAll(int fd) {
  std::vector<std::uint8_t> out;
  std::uint8_t buf[65536];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.insert(out.end(), buf, buf + n);
  return out;
}

TEST_F(Interop, OurInitiationThenPingWithMatchingCountersAndTcpBothWays) {
  StartPeer(/*knowsOurEndpoint=*/false, psk);
  StartOurs(/*knowsPeerEndpoint=*/true);
  EXPECT_EQ(PingFromOurs(3), 3);
  EXPECT_EQ(PingFromPeer(3), 3);
  EXPECT_EQ(CountLog("Sending handshake initiation"), 1);
  EXPECT_EQ(PeerShow("endpoints"), "10.50.0.1:51820") << "the reference learned our endpoint";
  // What one side sent is what the other received (nothing was lost at this rate).
  std::this_thread::sleep_for(500ms);
  const std::string transfer = PeerShow("transfer");  // "<received>\t<sent>"
  const auto tab = transfer.find('\t');
  // wg lists received before sent, both from the peer's side, so the part before the tab pairs
  // with our tx_bytes.
  EXPECT_EQ(OurGet("tx_bytes"), transfer.substr(0, tab));
  EXPECT_EQ(OurGet("rx_bytes"), transfer.substr(tab + 1));

  // Towards the peer: it listens, we send; then the other way round.
  const auto upload = RandomBytes(6 << 20, 1);
  auto sink = InPeerNamespace([] {
    const int listener = ListenTcp("10.60.0.2", 5001);
    const int conn = accept(listener, nullptr, nullptr);
    auto got = ReceiveAll(conn);
    close(conn);
    close(listener);
    return got;
  });
  int fd = -1;
  // The listener starts on another thread and may not be ready yet, so a refused connection is
  // tried again with a new socket.
  ASSERT_TRUE(Eventually([&] { return (fd = ConnectTcp("10.60.0.2", 5001)) >= 0; }));
  ASSERT_TRUE(SendAll(fd, upload));
  close(fd);
  EXPECT_TRUE(sink.get() == upload) << "bytes differ after crossing the tunnel";

  // 6 << 20 is 6 MiB, or 6,291,456 bytes: well over 4,000 packets at an MTU of 1420.
  const auto download = RandomBytes(6 << 20, 2);
  // This time the listener exists before the connecting thread starts, so that side needs no
  // retry.
  const int listener = ListenTcp("10.60.0.1", 5002);
  ASSERT_GE(listener, 0);
  auto source = InPeerNamespace([&download] {
    const int conn = ConnectTcp("10.60.0.1", 5002);
    return conn >= 0 && SendAll(conn, download) && close(conn) == 0;
  });
  const int conn = accept(listener, nullptr, nullptr);
  EXPECT_TRUE(ReceiveAll(conn) == download) << "bytes differ after crossing the tunnel";
  close(conn);
  close(listener);
  EXPECT_TRUE(source.get());
  // Strictly greater, because the headers of the carried packets count in addition to the payload.
  EXPECT_GT(std::stoull(OurGet("tx_bytes")), upload.size());
  EXPECT_GT(std::stoull(OurGet("rx_bytes")), download.size());
}

TEST_F(Interop, ReferenceInitiatesAndWeAnswer) {
  StartPeer(/*knowsOurEndpoint=*/true, psk);
  // Our side has no endpoint here, so the ping from the peer must come first: its handshake is
  // what tells us where to answer.
  StartOurs(/*knowsPeerEndpoint=*/false);
  EXPECT_EQ(PingFromPeer(3), 3);
  EXPECT_EQ(PingFromOurs(3), 3);
  EXPECT_EQ(CountLog("Received handshake initiation"), 1);
  EXPECT_EQ(CountLog("Sending handshake initiation"), 0);
  EXPECT_EQ(OurGet("endpoint"), "10.50.0.2:51821");
  EXPECT_NE(OurGet("last_handshake_time_sec"), "0");

  // TearDown calls Close again on the same device, so Close has to accept a second call.
  device->Close();
  EXPECT_EQ(if_nametoindex("utun7"), 0u) << "the interface goes with the device";
  EXPECT_FALSE(std::filesystem::exists("/var/run/wireguard/utun7.sock"));
}

TEST_F(Interop, WrongPresharedKeyGivesNoHandshake) {
  // One flipped bit is enough. Both sides know each other's endpoint, so a missing address cannot
  // be the reason for the silence. The preshared key first enters the handshake in the response:
  // the peer accepts our initiation and answers, and we are the side that rejects.
  Key other = psk;
  other[5] ^= 0x40;
  StartPeer(/*knowsOurEndpoint=*/true, other);
  StartOurs(/*knowsPeerEndpoint=*/true);
  EXPECT_EQ(PingFromOurs(2), 0);
  EXPECT_EQ(PingFromPeer(2), 0);
  EXPECT_EQ(OurGet("last_handshake_time_sec"), "0");
  EXPECT_EQ(PeerShow("latest-handshakes"), "0");
  EXPECT_GE(CountLog("Received invalid handshake response"), 1) << "the response fails at the preshared key";
}

TEST_F(Interop, PersistentKeepaliveIsSeenOnTheWire) {
  StartPeer(/*knowsOurEndpoint=*/false, psk);
  // Capture what leaves veth0: keepalives are transport messages of 32 bytes from our port.
  const int capture = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
  ASSERT_GE(capture, 0);
  // Binding to veth0 leaves out the decrypted traffic on utun7. It happens before StartOurs so
  // that the first handshake is captured too.
  sockaddr_ll where{};
  where.sll_family = AF_PACKET;
  where.sll_protocol = htons(ETH_P_ALL);
  where.sll_ifindex = static_cast<int>(if_nametoindex("veth0"));
  ASSERT_EQ(bind(capture, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  // recvfrom gives up after 200 ms, so the loop gets back to its deadline even when the wire is
  // quiet.
  timeval timeout{0, 200000};
  setsockopt(capture, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  StartOurs(/*knowsPeerEndpoint=*/true, "persistent_keepalive_interval=1\n");
  int keepalives = 0;
  int handshakes = 0;
  // 3.5 s leave room for three keepalives at one-second intervals.
  const auto end = std::chrono::steady_clock::now() + 3500ms;
  while (std::chrono::steady_clock::now() < end) {
    std::uint8_t frame[2048];
    sockaddr_ll from{};
    socklen_t fromLen = sizeof from;
    const ssize_t length = recvfrom(capture, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    constexpr ssize_t kEthernetHeader = 14;
    // The shortest frame of interest has 14 + 20 + 8 = 42 bytes: Ethernet, IPv4 and UDP headers. A
    // timeout returns -1 and is dropped by the same check. Bytes 12 and 13 hold the EtherType,
    // 0x0800 for IPv4, and PACKET_OUTGOING excludes what the peer sent.
    if (length < kEthernetHeader + 28 || from.sll_pkttype != PACKET_OUTGOING || frame[12] != 0x08 || frame[13] != 0) {
      continue;
    }
    const std::uint8_t* p = frame + kEthernetHeader;
    const ssize_t n = length - kEthernetHeader;
    if (p[9] != 17) continue;
    // The low four bits of the first byte give the header length in 32-bit words: 0x45 means 5 * 4
    // = 20 bytes. The source port follows in network order, so 0xCA 0x6C reads as 51820.
    const std::size_t ihl = static_cast<std::size_t>(p[0] & 15) * 4;
    const std::uint16_t sport = static_cast<std::uint16_t>(p[ihl] << 8 | p[ihl + 1]);
    // What is left after the IP and UDP headers. A keepalive's 60-byte IP packet gives 60 - 20 - 8
    // = 32, a transport message with nothing inside.
    const std::size_t payload = static_cast<std::size_t>(n) - ihl - 8;
    if (sport != 51820) continue;
    if (p[ihl + 8] == kMessageInitiation) ++handshakes;
    if (p[ihl + 8] == kMessageTransport && payload == kTransportOverhead) ++keepalives;
  }
  close(capture);
  EXPECT_EQ(handshakes, 1) << "the keepalive setting starts the handshake without traffic";
  EXPECT_GE(keepalives, 3) << "about one a second";
  EXPECT_NE(PeerShow("latest-handshakes"), "0");
}

TEST_F(Interop, PeerRoamingToANewAddressIsFollowed) {
  StartPeer(/*knowsOurEndpoint=*/false, psk);
  StartOurs(/*knowsPeerEndpoint=*/true);
  ASSERT_EQ(PingFromOurs(2), 2);
  // A new address and, with a new socket, a new port: the peer's next packets come from there.
  Must({"ip", "-n", kPeerNs, "addr", "del", "10.50.0.2/24", "dev", "veth1"});
  Must({"ip", "-n", kPeerNs, "addr", "add", "10.50.0.3/24", "dev", "veth1"});
  ASSERT_EQ(InPeer({"wg", "set", "wg1", "listen-port", "51822"}).status, 0);
  // The peer has to speak first, since its authenticated packets are what moves our endpoint. One
  // of the three may be lost in the change.
  EXPECT_GE(PingFromPeer(3), 2) << "the peer's packets now come from its new address";
  EXPECT_EQ(OurGet("endpoint"), "10.50.0.3:51822");
  EXPECT_EQ(PingFromOurs(3), 3) << "and ours go there";
}

TEST_F(Interop, SessionIsRenewedWhileTrafficFlows) {
  timing.rekeyAfterTime = 2s;  // the product keeps the standard 120 s and 5 s
  timing.rekeyTimeout = 1s;
  StartPeer(/*knowsOurEndpoint=*/false, psk);
  StartOurs(/*knowsPeerEndpoint=*/true);
  ASSERT_EQ(PingFromOurs(1), 1);
  // Given in whole seconds, so a renewal after 2 s is sure to show as a different value.
  const std::string first = PeerShow("latest-handshakes");
  // 25 pings 0.2 s apart span 4.8 s, more than twice the 2 s lifetime set above, so the keys
  // change while echoes are under way.
  EXPECT_GE(PingFromOurs(25), 24) << "no more than a packet lost across the change of keys";
  EXPECT_GE(CountLog("Sending handshake initiation"), 2);
  EXPECT_NE(PeerShow("latest-handshakes"), first);
  EXPECT_EQ(PingFromPeer(3), 3);
}

TEST_F(Interop, WgToolsWorkOnOurSocket) {
  StartPeer(/*knowsOurEndpoint=*/false, psk);
  StartOurs(/*knowsPeerEndpoint=*/true);
  ASSERT_EQ(PingFromOurs(1), 1);
  const CommandResult show = RunCommand({"wg", "show", "utun7"});
  ASSERT_EQ(show.status, 0) << show.output;
  EXPECT_NE(show.output.find("listening port: 51820"), std::string::npos) << show.output;
  EXPECT_NE(show.output.find("peer: " + KeyToBase64(theirs.publicKey)), std::string::npos) << show.output;
  EXPECT_NE(show.output.find("latest handshake:"), std::string::npos) << show.output;
  EXPECT_NE(show.output.find("transfer:"), std::string::npos) << show.output;
  EXPECT_EQ(show.output.find(KeyToBase64(ours.privateKey)), std::string::npos) << "wg hides the private key";

  // wg replaces the whole list of allowed addresses, so the range already in use is repeated
  // beside the new one.
  const CommandResult set = RunCommand({"wg", "set", "utun7", "peer", KeyToBase64(theirs.publicKey), "allowed-ips",
                                 "10.60.0.0/24,10.70.0.0/16", "persistent-keepalive", "7"});
  ASSERT_EQ(set.status, 0) << set.output;
  EXPECT_EQ(OurGet("persistent_keepalive_interval"), "7");
  const std::string text = device->IpcGet().value();
  EXPECT_NE(text.find("allowed_ip=10.70.0.0/16"), std::string::npos);

  // A port some other socket holds: the device refuses it, and wg reports the failure.
  const int holder = socket(AF_INET, SOCK_DGRAM, 0);
  // The address stays zero, which is INADDR_ANY, so the port is held on all local IPv4 addresses.
  // The socket must stay open until wg has returned.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(40001);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const CommandResult taken = RunCommand({"wg", "set", "utun7", "listen-port", "40001"});
  close(holder);
  EXPECT_NE(taken.status, 0) << taken.output;
  // This is the system's text for EADDRINUSE, so the device has to hand the real error number back
  // to wg, not a general failure.
  EXPECT_NE(taken.output.find("Address already in use"), std::string::npos) << taken.output;
}

}  // namespace
}  // namespace wgtest
