#pragma once
// The records of macOS's net.inet.tcp.pcblist_n sysctl, read without the kernel's private headers:
// a header, then per TCP socket a group of records that starts with its protocol control block
// (the addresses), then its socket, two socket buffers (kind 0 when the socket is gone), statistics
// and its TCP control block, each starting with its length and kind and padded to 8 bytes, then a
// trailer. Only the socket's owning processes and the
// addresses are read. Portable, so that the build platform tests it.
#include <sys/types.h>

#include <cstdint>
#include <span>

#include "platform/base/Error.h"
#include "platform/peer/PeerCheck.h"

namespace peer {

// What the kernel tells of one socket's process.
struct SocketProcess {
  pid_t lastPid = 0;       // the last process that used the socket
  pid_t effectivePid = 0;  // the process a delegated socket acts for; 0 when not delegated
  uid_t uid = 0;           // who made the socket
};

// The process the check judges. A socket delegated for another process (a web view's UI opens its
// WebSocket in the system's networking process, which acts for the app) is judged by the process
// it acts for, with the same check: only privileged system code may delegate a socket, and the
// delegate itself speaks for nobody. 0 when no process holds it.
pid_t ProcessToJudge(const SocketProcess& socket);

// The client's socket of `endpoints` among the records; an error when the list is malformed or
// not exactly one socket matches.
base::Result<SocketProcess> FindClientSocket(std::span<const std::uint8_t> records, const Endpoints& endpoints);

// Record kinds and the layout the kernel writes them in (struct xinpgen, xsocket_n, xinpcb_n of
// xnu's sys/socketvar.h and netinet/in_pcb.h, packed to 4 bytes); public for the tests' lists.
namespace pcb {
inline constexpr std::uint32_t kSocket = 0x001, kReceiveBuffer = 0x002, kSendBuffer = 0x004, kStatistics = 0x008,
                               kInpcb = 0x010, kTcpcb = 0x020;
inline constexpr std::size_t kListHeaderSize = 24;
// xsocket_n: 104 bytes, 76 on macOS 12; what is read lies in the first 76.
inline constexpr std::size_t kSocketUid = 64, kSocketLastPid = 68, kSocketEffectivePid = 72, kSocketMinSize = 76;
// xinpcb_n: ports in network order; each address a 16-byte union whose IPv4 form is its last 4 bytes.
inline constexpr std::size_t kInpcbForeignPort = 16, kInpcbLocalPort = 18, kInpcbVersionFlag = 44,
                             kInpcbForeignAddress = 48, kInpcbLocalAddress = 64, kInpcbMinSize = 80;
inline constexpr std::uint8_t kIpv4 = 0x1, kIpv6 = 0x2;
}  // namespace pcb

}  // namespace peer
