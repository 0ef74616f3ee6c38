#pragma once
// Who is behind a connection to a root program, and whether it is the genuine desktop UI. For a
// loopback TCP connection to the control channel the client proves nothing (it speaks plain
// WebSocket); the kernel tells which process holds the client's end of the connection, and that
// process is checked against the build's policy. Linux twin: sock_diag and /proc (LinuxPeerCheck.cpp); macOS:
// net.inet.tcp.pcblist_n and the code signature (MacPeerCheck.cpp).
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/base/Error.h"
#include "platform/peer/PeerPolicy.h"

namespace peer {

// One TCP connection as the server sees it.
struct Endpoints {
  sockaddr_storage client{};  // the peer's address: its socket is the one looked up
  sockaddr_storage server{};  // ours
};

// The one process that holds the client's socket. `instance` tells it from a later process with
// the same PID (Linux: its start time; macOS: the audit token's PID version); `uid` is the
// socket's (Linux) or the process's effective uid (macOS).
struct Owner {
  pid_t pid = 0;
  std::uint64_t instance = 0;
  uid_t uid = 0;

  bool operator==(const Owner&) const = default;
};

struct Verdict {
  bool allowed = false;
  Owner owner;         // the process that was checked, when one was found
  std::string peer;    // the process for the log: PID, path and signing identity where there is one
  std::string reason;  // why it was refused
};

// The connection's Endpoints from its socket.
base::Result<Endpoints> EndpointsOf(int socket);

// The process holding the client's socket. An error is "could not look": nothing found, more than
// one process holding it, or the system would not tell.
base::Result<Owner> LookUpOwner(const Endpoints& endpoints);

// Checks the owner against the policy, then looks again: an owner replaced in between is refused.
Verdict Verify(const Endpoints& endpoints, const Owner& owner, const Policy& policy);

// LookUpOwner, then Verify; "could not look" is a refusal.
Verdict Check(const Endpoints& endpoints, const Policy& policy);

// Whether the checked owner still holds the client's socket; an error when it cannot be told.
base::Result<bool> SameOwner(const Endpoints& endpoints, const Owner& owner);

// The platform's half of Verify: the owner's program (and code signature) and user.
Verdict Examine(const Owner& owner, const Policy& policy);

// The caller of a Unix-domain stream connection (orvo-helper's socket): its uid as the kernel took
// it at connect must be root or the UI's user (Linux: the policy's uid; macOS: the user at the
// console); then its program is checked as the owner's is. That second half is best effort: the
// kernel names the caller by a PID (Linux: the connecting process; macOS: the socket's last user),
// so a caller that connects and then execs the genuine UI is not excluded.
Verdict CheckLocalCaller(int socket, const Policy& policy);

}  // namespace peer
