#include "wireguard/vpnInhibitor/mac/sleepInhibitor.h"

#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>

#include "platform/exec/Exec.h"

namespace vpnInhibitor {
namespace {

std::mutex caffeinateMutex;
// The caffeinate process last started and not yet killed here. Cleared once killed and reaped, so
// its PID, free for reuse from then on, is never signalled again.
std::optional<exec::Process> caffeinateCmd;

void EndHeld() {
  if (!caffeinateCmd) return;
  if (caffeinateCmd->Kill(SIGKILL)) (void)caffeinateCmd->Wait();
  caffeinateCmd.reset();
}

}  // namespace

void PreventSleepMac() {
  std::lock_guard lock(caffeinateMutex);
  // One inhibition at a time: a held one would otherwise be left running with no handle to end it.
  EndHeld();
  // -w: caffeinate ends by itself when this process does, so a crash does not keep the Mac awake.
  auto started = exec::Start({"caffeinate", "-dimsu", "-w", std::to_string(getpid())}, {.newProcessGroup = true});
  if (started) caffeinateCmd = *started;
}

void AllowSleepMac() {
  std::lock_guard lock(caffeinateMutex);
  EndHeld();
}

}  // namespace vpnInhibitor
