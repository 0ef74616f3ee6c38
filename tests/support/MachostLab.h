#pragma once
// The macOS host stand-in for tests in the namespace fixture: its tools first on PATH, a Mac's two
// networks (`machost lab up`), and readings of the kernel's routes and the stand-in's records.
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace testsupport {

// Puts tools/machost/bin first on this process's PATH (once), so the product and everything it
// runs find the stand-in's tools, and lets the stand-in keep its state in /var/run/machost.
void UseMachost();

// A kernel route: destination ("default" or a prefix), gateway ("" for none), device.
using KernelRoute = std::tuple<std::string, std::string, std::string>;

// One run of a stand-in tool: its argument vector as the product gave it, with the stand-in's
// record of the run (status, stdout, pid, pgid, ...).
struct ToolRun {
  std::vector<std::string> argv;
  nlohmann::json record;
};

class MachostLab {
 public:
  static constexpr const char* kServer = "203.0.113.10";

  // en0 192.168.1.2/24 (router 192.168.1.1, the default route) and en1 192.168.2.2/24 (router
  // 192.168.2.1), with the server's address reachable behind both.
  MachostLab();

  // Runs `machost ARGS...` and fails the test when it fails.
  static void Machost(const std::vector<std::string>& args);
  // Runs a program (no shell) and fails the test when it fails; returns its standard output.
  static std::string Run(const std::vector<std::string>& argv);
  // A TUN interface of this name, as the WireGuard device would make it.
  static void MakeTun(const std::string& name);

  // The main IPv4 table.
  static std::set<KernelRoute> KernelRoutes();
  // The stand-in's state (services, routers, jobs, faults).
  static nlohmann::json State();
  // The finished runs of one tool, oldest first; through `sudo` they count as runs of the tool.
  static std::vector<ToolRun> Runs(const std::string& tool);
  // The start records of a tool that runs until it ends (caffeinate), oldest first.
  static std::vector<nlohmann::json> Starts(const std::string& tool);
  // Only the argument vectors of those runs.
  static std::vector<std::vector<std::string>> Argvs(const std::string& tool);
  // Empties the invocation log.
  static void ClearLog();

  // The stand-in's launchd, the supervisor of launchctl's jobs: the lab and launchctl start it when
  // none runs. StopLaunchd stops every job and ends it, as a Mac's shutdown would; it also ends by
  // itself once nothing but its jobs is left in this test's network namespace.
  static void StartLaunchd();
  static void StopLaunchd();
  // The Mac shuts down: every job gets SIGTERM at the same moment (SIGKILL after its ExitTimeOut),
  // then launchd ends.
  static void Shutdown();
  // A shutdown, then a boot: every utun and the static routes gone (configd's start), a new boot
  // identity in /proc/sys/kernel/random/boot_id (bound over it in this test's mount namespace), the
  // services' settings and the files kept, every property list in /Library/LaunchDaemons loaded
  // again (RunAtLoad jobs started).
  static void Reboot();
  // Seconds a KeepAlive job must have run to be restarted at once (launchd's 10 by default); a job
  // that ran less is restarted once that much time has passed since its start.
  static void SetThrottleInterval(double seconds);
};

}  // namespace testsupport
