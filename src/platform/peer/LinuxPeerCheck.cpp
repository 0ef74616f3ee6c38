// The Linux twin of the Mac's check, for the build platform's tests: the client's socket from
// sock_diag (one exact lookup gives its uid and inode), the processes holding that inode from
// /proc, and the holder's executable (device and inode) and uid against the policy. A Unix-domain
// caller: SO_PEERCRED, then the same program check.
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Descriptors.h"
#include "platform/base/ErrnoText.h"
#include "platform/base/GoFormat.h"
#include "platform/base/ProcessIdentity.h"
#include "platform/base/WholeFile.h"
#include "platform/peer/PeerCheck.h"

namespace peer {
namespace {

struct SocketIdentity {
  uid_t uid = 0;
  ino_t inode = 0;
};

base::Error Errno(std::string_view what) { return base::Error(fmt::format("{}: {}", what, base::ErrnoText(errno))); }

// The address and port of one side, into the request's socket id.
bool FillSide(const sockaddr_storage& side, __be16& port, __be32 (&address)[4]) {
  if (side.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(side);
    port = in.sin_port;
    address[0] = in.sin_addr.s_addr;
    return true;
  }
  if (side.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(side);
    port = in6.sin6_port;
    std::memcpy(address, &in6.sin6_addr, sizeof address);
    return true;
  }
  return false;
}

// One SOCK_DIAG_BY_FAMILY request for exactly the client's socket (source = client, destination =
// server), not a dump of every socket.
base::Result<SocketIdentity> DiagLookUp(const Endpoints& endpoints) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  auto& request = message.request;
  request.sdiag_family = static_cast<__u8>(endpoints.client.ss_family);
  request.sdiag_protocol = IPPROTO_TCP;
  request.idiag_states = ~0u;
  request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (endpoints.client.ss_family != endpoints.server.ss_family ||
      !FillSide(endpoints.client, request.id.idiag_sport, request.id.idiag_src) ||
      !FillSide(endpoints.server, request.id.idiag_dport, request.id.idiag_dst)) {
    return base::Fail("not an IPv4 or IPv6 connection");
  }

  const int fd = base::OpenSocket(AF_NETLINK, SOCK_DGRAM, NETLINK_SOCK_DIAG);
  if (fd < 0) return base::Fail(Errno("sock_diag socket"));
  const std::unique_ptr<const int, void (*)(const int*)> closer(&fd, [](const int* f) { ::close(*f); });
  const timeval limit{.tv_sec = 1, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return base::Fail(Errno("sock_diag request"));
  }
  std::array<char, 8192> reply{};
  const ssize_t got = ::recv(fd, reply.data(), reply.size(), 0);
  if (got < 0) return base::Fail(Errno("sock_diag reply"));
  constexpr std::size_t kHeader = NLMSG_ALIGN(sizeof(nlmsghdr));
  const auto total = static_cast<std::size_t>(got);
  for (std::size_t offset = 0; offset + kHeader <= total;) {
    nlmsghdr header;
    std::memcpy(&header, reply.data() + offset, sizeof header);
    if (header.nlmsg_len < kHeader || offset + header.nlmsg_len > total) break;
    const char* payload = reply.data() + offset + kHeader;
    const std::size_t size = header.nlmsg_len - kHeader;
    if (header.nlmsg_seq == message.header.nlmsg_seq) {
      if (header.nlmsg_type == NLMSG_ERROR && size >= sizeof(nlmsgerr)) {
        nlmsgerr error;
        std::memcpy(&error, payload, sizeof error);
        return base::Fail(fmt::format("sock_diag: {}", base::ErrnoText(-error.error)));
      }
      if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY && size >= sizeof(inet_diag_msg)) {
        inet_diag_msg found;
        std::memcpy(&found, payload, sizeof found);
        return SocketIdentity{.uid = found.idiag_uid, .inode = found.idiag_inode};
      }
    }
    offset += NLMSG_ALIGN(header.nlmsg_len);
  }
  return base::Fail("sock_diag: no answer for the socket");
}

bool IsPid(const char* name, pid_t& pid) {
  const char* end = name + std::strlen(name);
  const auto [last, ec] = std::from_chars(name, end, pid);
  return ec == std::errc() && last == end && pid > 0;
}

// Every process with a descriptor for the socket. A process that ends meanwhile is passed over; one
// whose descriptors cannot be read means the answer would be incomplete.
base::Result<std::vector<pid_t>> ProcessesHolding(ino_t inode) {
  const std::string target = fmt::format("socket:[{}]", inode);
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return base::Fail(Errno("/proc"));
  std::vector<pid_t> holders;
  std::array<char, 64> link{};
  while (const dirent* process = ::readdir(proc.get())) {
    pid_t pid = 0;
    if (!IsPid(process->d_name, pid)) continue;
    const std::string fdDir = fmt::format("/proc/{}/fd", pid);
    std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir(fdDir.c_str()), ::closedir);
    if (!fds) {
      // Ended meanwhile: gone from /proc, or on its way out (its descriptors already closed).
      if (errno == ENOENT || errno == ESRCH) continue;
      return base::Fail(Errno(fdDir));
    }
    while (const dirent* fd = ::readdir(fds.get())) {
      if (fd->d_name[0] == '.') continue;
      const ssize_t n = ::readlinkat(::dirfd(fds.get()), fd->d_name, link.data(), link.size());
      if (n == static_cast<ssize_t>(target.size()) && std::memcmp(link.data(), target.data(), target.size()) == 0) {
        holders.push_back(pid);
        break;
      }
    }
  }
  return holders;
}

// The process's start, which a later process with the same PID cannot share.
base::Result<std::uint64_t> StartTime(pid_t pid) {
  auto start = base::ProcessStart(pid);
  if (!start) return base::Fail(start.error());
  if (!*start) return base::Fail(fmt::format("process {} has ended", pid));
  std::uint64_t ticks = 0;
  const std::string& text = **start;
  if (std::from_chars(text.data(), text.data() + text.size(), ticks).ec != std::errc()) {
    return base::Fail("unreadable /proc stat");
  }
  return ticks;
}

// The real and effective uids of the "Uid:" line of /proc/PID/status.
base::Result<std::array<uid_t, 2>> ProcessUids(pid_t pid) {
  auto status = base::ReadWholeFile(fmt::format("/proc/{}/status", pid));
  if (!status) return base::Fail(status.error());
  const auto at = status->find("\nUid:");
  if (at == std::string::npos) return base::Fail("no Uid line in /proc status");
  std::array<uid_t, 2> uids{};
  const char* cursor = status->data() + at + 5;
  const char* end = status->data() + status->size();
  for (auto& uid : uids) {
    while (cursor < end && (*cursor == ' ' || *cursor == '\t')) ++cursor;
    const auto [next, ec] = std::from_chars(cursor, end, uid);
    if (ec != std::errc()) return base::Fail("unreadable Uid line in /proc status");
    cursor = next;
  }
  return uids;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The process for the log: its PID and executable.
std::string Describe(pid_t pid) {
  std::array<char, 4096> path{};
  const ssize_t n = ::readlink(fmt::format("/proc/{}/exe", pid).c_str(), path.data(), path.size() - 1);
  const std::string_view shown = n > 0 ? std::string_view(path.data(), static_cast<std::size_t>(n)) : "(path unknown)";
  return fmt::format("PID {} {}", pid, shown);
}

// Whether the process runs one of the client programs, compared by device and inode.
Verdict ExamineProgram(const Owner& owner, const Policy& policy) {
  Verdict verdict{.owner = owner, .peer = Describe(owner.pid)};
  const std::string exe = fmt::format("/proc/{}/exe", owner.pid);
  struct stat running {};
  if (::stat(exe.c_str(), &running) != 0) {
    verdict.reason = "could not look: " + Errno(exe).Message();
    return verdict;
  }
  for (const auto& program : policy.programs) {
    struct stat allowed {};
    if (::stat(program.c_str(), &allowed) == 0 && SameFile(running, allowed)) verdict.allowed = true;
  }
  if (!verdict.allowed) verdict.reason = "not a client program";
  return verdict;
}

}  // namespace

base::Result<Owner> LookUpOwner(const Endpoints& endpoints) {
  auto socket = DiagLookUp(endpoints);
  if (!socket) return base::Fail(socket.error());
  // A socket no descriptor refers to any more (closed, in TIME_WAIT) has inode 0.
  if (socket->inode == 0) return base::Fail("the client's socket is closed");
  auto holders = ProcessesHolding(socket->inode);
  if (!holders) return base::Fail(holders.error());
  if (holders->empty()) return base::Fail("no process holds the client's socket");
  if (holders->size() > 1) {
    std::vector<std::string> pids;
    for (const pid_t pid : *holders) pids.push_back(std::to_string(pid));
    return base::Fail(fmt::format("{} processes hold the client's socket: {}", pids.size(), base::FormatList(pids)));
  }
  const pid_t pid = holders->front();
  auto start = StartTime(pid);
  if (!start) return base::Fail(start.error());
  return Owner{.pid = pid, .instance = *start, .uid = socket->uid};
}

Verdict Examine(const Owner& owner, const Policy& policy) {
  Verdict verdict = ExamineProgram(owner, policy);
  if (!verdict.allowed) return verdict;
  verdict.allowed = false;
  auto uids = ProcessUids(owner.pid);
  if (!uids) {
    verdict.reason = "could not look: " + uids.error().Message();
    return verdict;
  }
  if ((*uids)[0] != policy.uid || (*uids)[1] != policy.uid || owner.uid != policy.uid) {
    verdict.reason = fmt::format("runs as uid {} (socket of uid {}), not uid {}", (*uids)[1], owner.uid, policy.uid);
    return verdict;
  }
  verdict.allowed = true;
  return verdict;
}

Verdict CheckLocalCaller(int socket, const Policy& policy) {
  ucred caller{};
  socklen_t length = sizeof caller;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &caller, &length) != 0) {
    return {.peer = "unknown process", .reason = "could not look: " + Errno("SO_PEERCRED").Message()};
  }
  if (caller.pid <= 0) return {.peer = "unknown process", .reason = "could not look: the caller has no PID here"};
  const Owner owner{.pid = caller.pid, .uid = caller.uid};
  if (caller.uid != 0 && caller.uid != policy.uid) {
    return {.owner = owner,
            .peer = Describe(caller.pid),
            .reason = fmt::format("runs as uid {}, neither root nor uid {}", caller.uid, policy.uid)};
  }
  return ExamineProgram(owner, policy);
}

base::Result<Policy> MakePolicy(const Settings& settings) { return ProgramPolicy(settings.programs, settings.uid); }

}  // namespace peer
