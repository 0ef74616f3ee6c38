#include "wireguard/utils/ServiceIdentity.h"

#include <sys/types.h>
#include <unistd.h>

#include <limits>

#include "platform/base/Log.h"
#include "platform/base/ProcessIdentity.h"

namespace utils {

ConnectionRecord ConnectionOfThisProcess() {
  ConnectionRecord connection{.state = ConnectionRecord::kConnecting, .pid = ::getpid()};
  if (auto boot = base::BootIdentity()) connection.bootId = *boot;
  else base::Logf("boot identity not read: {}", boot.error().Message());
  if (auto start = base::ProcessStart(::getpid()); start && *start) connection.processStart = **start;
  else base::Log("this process's start not read: the record knows it by its PID alone");
  return connection;
}

bool MadeInAnEarlierBoot(const ConnectionRecord& connection) {
  if (connection.bootId.empty()) return false;
  auto boot = base::BootIdentity();
  if (!boot) {
    base::Logf("boot identity not read: {}", boot.error().Message());
    return false;
  }
  return *boot != connection.bootId;
}

bool ServiceRuns(const ConnectionRecord& connection, const std::function<bool(std::int64_t)>& alive) {
  if (MadeInAnEarlierBoot(connection)) return false;
  if (!alive(connection.pid)) return false;
  if (connection.processStart.empty() || connection.pid <= 0 ||
      connection.pid > std::numeric_limits<pid_t>::max()) {
    return true;
  }
  auto start = base::ProcessStart(static_cast<pid_t>(connection.pid));
  if (!start) {
    base::Logf("the start of PID {} not read: {}", connection.pid, start.error().Message());
    return true;
  }
  if (!*start) return false;
  if (**start != connection.processStart) {
    base::Logf("[Watchdog] PID {} is another process now, not the service that made the connection.\n",
               connection.pid);
    return false;
  }
  return true;
}

}  // namespace utils
