#include "wireguard/vpnInhibitor/mac/sleepInhibitor.h"

#include <signal.h>

#include <mutex>
#include <optional>

#include "platform/exec/Exec.h"

namespace vpnInhibitor {
namespace {

std::mutex caffeinateMutex;
// The caffeinate process last started and not yet killed here. Cleared once killed and reaped, so
// its PID, free for reuse from then on, is never signalled again.
std::optional<exec::Process> caffeinateCmd;

}  // namespace

void PreventSleepMac() {
  auto started = exec::Start({"caffeinate", "-dimsu"}, {.newProcessGroup = true});
  std::lock_guard lock(caffeinateMutex);
  if (started) {
    caffeinateCmd = *started;
  } else {
    caffeinateCmd.reset();
  }
}

void AllowSleepMac() {
  std::lock_guard lock(caffeinateMutex);
  if (!caffeinateCmd) return;
  if (caffeinateCmd->Kill(SIGKILL)) (void)caffeinateCmd->Wait();
  caffeinateCmd.reset();
}

}  // namespace vpnInhibitor
