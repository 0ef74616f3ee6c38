// Reading net.inet.tcp.pcblist_n on the build platform: lists laid out as the Mac's kernel writes
// them (a header, per socket its xinpcb_n, xsocket_n, two xsockbuf_n, an xsockstat_n and an
// xtcpcb_n, each padded to 8 bytes, then a trailer), with the offsets of the kernel's structures
// packed to 4 bytes. A socket that is gone (TIME_WAIT) has its buffer records written with kind 0;
// macOS 12's xsocket_n is 76 bytes, later ones' 104.
#include "platform/peer/PcbList.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <vector>

namespace {

struct Side {
  const char* address;
  unsigned short port;
};

struct Socket {
  Side local;
  Side foreign;
  pid_t lastPid;
  pid_t effectivePid = 0;
  uid_t uid = 501;
  std::uint32_t socketSize = 104;  // 0: no socket record
  bool gone = false;               // its socket is gone: buffer records of kind 0
};

class List {
 public:
  List() { Record(24, 0); }  // xinpgen: its length is its size

  List& Add(const Socket& s, bool ipv6 = false) {
    auto inpcb = Record(104, 0x010);
    Put<std::uint16_t>(inpcb + 16, htons(s.foreign.port));
    Put<std::uint16_t>(inpcb + 18, htons(s.local.port));
    bytes_[inpcb + 44] = ipv6 ? 0x2 : 0x1;
    Address(inpcb + 48, s.foreign.address, ipv6);
    Address(inpcb + 64, s.local.address, ipv6);
    if (s.socketSize != 0) {
      auto socket = Record(s.socketSize, 0x001);
      Put<std::uint32_t>(socket + 64, s.uid);
      Put<std::int32_t>(socket + 68, s.lastPid);
      Put<std::int32_t>(socket + 72, s.effectivePid);
    }
    Record(32, s.gone ? 0 : 0x002);
    Record(32, s.gone ? 0 : 0x004);
    Record(136, 0x008);
    Record(204, 0x020);
    return *this;
  }
  List& Extra(std::uint32_t length, std::uint32_t kind) {
    Record(length, kind);
    return *this;
  }
  std::vector<std::uint8_t> Done() {
    Record(24, 0);
    return bytes_;
  }

 private:
  std::size_t Record(std::uint32_t length, std::uint32_t kind) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + ((length + 7) & ~7u));
    Put(at, length);
    if (kind != 0) Put(at + 4, kind);
    return at;
  }
  template <typename T>
  void Put(std::size_t at, T value) {
    std::memcpy(bytes_.data() + at, &value, sizeof value);
  }
  void Address(std::size_t at, const char* text, bool ipv6) {
    if (ipv6) {
      ASSERT_EQ(inet_pton(AF_INET6, text, bytes_.data() + at), 1);
    } else {
      ASSERT_EQ(inet_pton(AF_INET, text, bytes_.data() + at + 12), 1);
    }
  }
  std::vector<std::uint8_t> bytes_;
};

peer::Endpoints Connection(Side client, Side server, bool ipv6 = false) {
  peer::Endpoints e;
  for (auto [side, storage] : {std::pair{client, &e.client}, std::pair{server, &e.server}}) {
    if (ipv6) {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(*storage);
      in6.sin6_family = AF_INET6;
      in6.sin6_port = htons(side.port);
      inet_pton(AF_INET6, side.address, &in6.sin6_addr);
    } else {
      auto& in = reinterpret_cast<sockaddr_in&>(*storage);
      in.sin_family = AF_INET;
      in.sin_port = htons(side.port);
      inet_pton(AF_INET, side.address, &in.sin_addr);
    }
  }
  return e;
}

const Side kClient{"127.0.0.1", 50123};
const Side kServer{"127.0.0.1", 9098};

TEST(PcbList, FindsTheClientsEndAmongTheOthers) {
  const auto list = List()
                        .Add({.local = {"127.0.0.1", 50124}, .foreign = kServer, .lastPid = 11})
                        .Add({.local = kServer, .foreign = kClient, .lastPid = 22})  // our own end
                        .Extra(40, 0x400)                                            // a kind not read
                        .Add({.local = kClient, .foreign = kServer, .lastPid = 33, .uid = 502})
                        .Add({.local = {"10.0.0.2", 50123}, .foreign = {"10.0.0.1", 9098}, .lastPid = 44})
                        .Done();
  auto found = peer::FindClientSocket(list, Connection(kClient, kServer));
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->lastPid, 33);
  EXPECT_EQ(found->effectivePid, 0);
  EXPECT_EQ(found->uid, 502u);
}

// Connections in TIME_WAIT are everywhere on a Mac: their groups, with buffer records of kind 0,
// neither hide the client's socket nor make the list unreadable; macOS 12's shorter socket
// records read the same.
TEST(PcbList, ReadsGroupsOfGoneSocketsAndMacOs12Records) {
  for (const std::uint32_t socketSize : {104u, 76u}) {
    const Side waiting1{"127.0.0.1", 50001}, waiting2{"127.0.0.1", 50002};
    const auto list =
        List()
            .Add({.local = waiting1, .foreign = kServer, .lastPid = 0, .socketSize = socketSize, .gone = true})
            .Add({.local = kClient, .foreign = kServer, .lastPid = 33, .socketSize = socketSize})
            .Add({.local = waiting2, .foreign = kServer, .lastPid = 0, .socketSize = socketSize, .gone = true})
            .Done();
    auto found = peer::FindClientSocket(list, Connection(kClient, kServer));
    ASSERT_TRUE(found) << socketSize << ": " << found.error().Message();
    EXPECT_EQ(found->lastPid, 33) << socketSize;
  }
  // The client's own socket gone: found, with no process.
  const auto list = List().Add({.local = kClient, .foreign = kServer, .lastPid = 0, .gone = true}).Done();
  auto found = peer::FindClientSocket(list, Connection(kClient, kServer));
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->lastPid, 0);
}

TEST(PcbList, ReadsIpv6AndDelegatedSockets) {
  const Side client{"::1", 50200}, server{"::1", 9098};
  const auto list = List().Add({.local = client, .foreign = server, .lastPid = 7, .effectivePid = 8}, true).Done();
  auto found = peer::FindClientSocket(list, Connection(client, server, true));
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->lastPid, 7);
  EXPECT_EQ(found->effectivePid, 8);
  EXPECT_EQ(peer::ProcessToJudge(*found), 8) << "a delegated socket is judged by the process it acts for";
  EXPECT_EQ(peer::ProcessToJudge({.lastPid = 7}), 7);
  EXPECT_EQ(peer::ProcessToJudge({.lastPid = 0}), 0);
  // The same ports over IPv4 are another connection.
  EXPECT_FALSE(peer::FindClientSocket(list, Connection({"127.0.0.1", 50200}, kServer)));
}

TEST(PcbList, RefusesListsThatDoNotNameOneSocket) {
  auto cut = List().Add({.local = kClient, .foreign = kServer, .lastPid = 1}).Done();
  cut.resize(200);
  const struct {
    const char* name;
    std::vector<std::uint8_t> list;
    const char* error;
  } cases[] = {
      {"none", List().Add({.local = kServer, .foreign = kClient, .lastPid = 1}).Done(),
       "pcblist_n: no socket has the client's addresses"},
      {"two", List().Add({.local = kClient, .foreign = kServer, .lastPid = 1}).Add({.local = kClient, .foreign = kServer, .lastPid = 2}).Done(),
       "pcblist_n: 2 sockets have the client's addresses"},
      {"cut short", cut, "pcblist_n: record cut short"},
      {"a kind twice", List().Extra(104, 0x010).Extra(104, 0x001).Extra(104, 0x001).Done(),
       "pcblist_n: record kind 0x1 twice for one socket"},
      {"a record before any socket", List().Extra(104, 0x001).Done(), "pcblist_n: record kind 0x1 before any socket"},
      {"the client's without its socket record",
       List().Add({.local = kClient, .foreign = kServer, .lastPid = 1, .socketSize = 0}).Done(),
       "pcblist_n: the client's socket has no socket record"},
      {"short socket record", List().Extra(104, 0x010).Extra(60, 0x001).Done(), "pcblist_n: short socket record"},
      {"empty", {}, "pcblist_n: no list header"},
  };
  for (const auto& c : cases) {
    auto found = peer::FindClientSocket(c.list, Connection(kClient, kServer));
    ASSERT_FALSE(found) << c.name;
    EXPECT_EQ(found.error().Message(), c.error) << c.name;
  }
}

}  // namespace
