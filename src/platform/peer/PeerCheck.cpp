#include "platform/peer/PeerCheck.h"

#include <fmt/format.h>

#include <cerrno>

#include "platform/base/ErrnoText.h"

namespace peer {

base::Result<Endpoints> EndpointsOf(int socket) {
  Endpoints endpoints;
  socklen_t length = sizeof endpoints.client;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&endpoints.client), &length) != 0) {
    return base::Fail(fmt::format("getpeername: {}", base::ErrnoText(errno)));
  }
  length = sizeof endpoints.server;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&endpoints.server), &length) != 0) {
    return base::Fail(fmt::format("getsockname: {}", base::ErrnoText(errno)));
  }
  return endpoints;
}

Verdict Verify(const Endpoints& endpoints, const Owner& owner, const Policy& policy) {
  Verdict verdict = Examine(owner, policy);
  if (!verdict.allowed) return verdict;
  // The check took time: the process checked must be the one that holds the socket now.
  auto again = LookUpOwner(endpoints);
  if (!again) {
    verdict.allowed = false;
    verdict.reason = "could not look again: " + again.error().Message();
  } else if (*again != owner) {
    verdict.allowed = false;
    verdict.reason = fmt::format("the socket's owner changed during the check, to PID {}", again->pid);
  }
  return verdict;
}

Verdict Check(const Endpoints& endpoints, const Policy& policy) {
  auto owner = LookUpOwner(endpoints);
  if (!owner) return Verdict{.peer = "unknown process", .reason = "could not look: " + owner.error().Message()};
  return Verify(endpoints, *owner, policy);
}

base::Result<bool> SameOwner(const Endpoints& endpoints, const Owner& owner) {
  auto now = LookUpOwner(endpoints);
  if (!now) return base::Fail(now.error());
  return *now == owner;
}

}  // namespace peer
