// The keep-awake process: the stand-in's caffeinate, started in a process group of its own,
// killed and reaped at the end.
#include "wireguard/vpnInhibitor/mac/sleepInhibitor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/MachostLab.h"

using testsupport::MachostLab;
using namespace std::chrono_literals;

namespace {

// The caffeinate processes started so far, from the stand-in's start records, oldest first.
std::vector<nlohmann::json> Started() {
  std::vector<nlohmann::json> started;
  std::ifstream log("/var/run/machost/invocations.jsonl");
  for (std::string line; std::getline(log, line);) {
    auto record = nlohmann::json::parse(line);
    if (record.at("tool") == "caffeinate" && record.at("event") == "start") started.push_back(record);
  }
  return started;
}

std::vector<nlohmann::json> WaitForStarts(std::size_t count) {
  for (int i = 0; i < 500 && Started().size() < count; ++i) std::this_thread::sleep_for(10ms);
  return Started();
}

// Present in the process table at all, a zombie included.
bool Exists(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

// The process ended but nobody reaped it: its state in /proc/PID/stat is Z.
bool BecomesZombie(pid_t pid) {
  const auto state = [pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string id, name, value;
    stat >> id >> name >> value;
    return value;
  };
  for (int i = 0; i < 300 && state() != "Z"; ++i) std::this_thread::sleep_for(10ms);
  return state() == "Z";
}

class SleepInhibitor : public testing::Test {
 protected:
  void SetUp() override { testsupport::UseMachost(); }
};

TEST_F(SleepInhibitor, CaffeinateRunsInItsOwnGroupUntilKilledAndReaped) {
  vpnInhibitor::AllowSleepMac();  // nothing started yet: nothing to do
  vpnInhibitor::PreventSleepMac();
  const auto started = WaitForStarts(1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].at("argv"), nlohmann::json::array({"caffeinate", "-dimsu"}));
  const pid_t pid = started[0].at("pid");
  EXPECT_EQ(started[0].at("pgid"), pid) << "leads a process group of its own";
  EXPECT_NE(started[0].at("pgid"), getpgrp());
  EXPECT_EQ(started[0].at("ppid"), getpid());

  vpnInhibitor::AllowSleepMac();
  EXPECT_FALSE(Exists(pid)) << "killed and reaped: not even a zombie is left";
  vpnInhibitor::AllowSleepMac();  // already ended: nothing more happens
}

TEST_F(SleepInhibitor, ASecondStartLeavesTheFirstRunningAndOnlyTheSecondIsKilled) {
  vpnInhibitor::PreventSleepMac();
  WaitForStarts(1);
  vpnInhibitor::PreventSleepMac();
  const auto started = WaitForStarts(2);
  ASSERT_EQ(started.size(), 2u);
  const pid_t first = started[0].at("pid");
  const pid_t second = started[1].at("pid");

  vpnInhibitor::AllowSleepMac();
  EXPECT_FALSE(Exists(second));
  EXPECT_TRUE(Exists(first));
  kill(first, SIGKILL);
  EXPECT_TRUE(BecomesZombie(first)) << "nobody waits for the forgotten one";
}

TEST_F(SleepInhibitor, ACaffeinateThatCannotStartIsIgnored) {
  const std::string path = getenv("PATH");
  setenv("PATH", "/usr/bin:/bin", 1);
  vpnInhibitor::PreventSleepMac();
  vpnInhibitor::AllowSleepMac();
  setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(Started().empty());

  // A handle that never got a process replaces the one before: that process is left running.
  vpnInhibitor::PreventSleepMac();
  const pid_t running = WaitForStarts(1).at(0).at("pid");
  setenv("PATH", "/usr/bin:/bin", 1);
  vpnInhibitor::PreventSleepMac();
  setenv("PATH", path.c_str(), 1);
  vpnInhibitor::AllowSleepMac();
  EXPECT_TRUE(Exists(running));
  kill(running, SIGKILL);
  EXPECT_TRUE(BecomesZombie(running));
}

}  // namespace
