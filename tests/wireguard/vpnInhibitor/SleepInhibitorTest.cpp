// The keep-awake process: the stand-in's caffeinate, started in a process group of its own and
// bound to this process's life, killed and reaped at the end.
#include "wireguard/vpnInhibitor/mac/sleepInhibitor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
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
std::vector<nlohmann::json> Started() { return MachostLab::Starts("caffeinate"); }

std::vector<nlohmann::json> WaitForStarts(std::size_t count) {
  for (int i = 0; i < 500 && Started().size() < count; ++i) std::this_thread::sleep_for(10ms);
  return Started();
}

// Present in the process table at all, a zombie included.
bool Exists(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

// Running: in the process table and not a zombie (state Z in /proc/PID/stat).
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string id, name, state;
  return static_cast<bool>(stat >> id >> name >> state) && state != "Z";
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
  EXPECT_EQ(started[0].at("argv"), nlohmann::json::array({"caffeinate", "-dimsu", "-w", std::to_string(getpid())}));
  const pid_t pid = started[0].at("pid");
  EXPECT_EQ(started[0].at("pgid"), pid) << "leads a process group of its own";
  EXPECT_NE(started[0].at("pgid"), getpgrp());
  EXPECT_EQ(started[0].at("ppid"), getpid());

  vpnInhibitor::AllowSleepMac();
  EXPECT_FALSE(Exists(pid)) << "killed and reaped: not even a zombie is left";
  vpnInhibitor::AllowSleepMac();  // already ended: nothing more happens
}

TEST_F(SleepInhibitor, ASecondStartEndsTheHeldOneFirst) {
  vpnInhibitor::PreventSleepMac();
  const pid_t first = WaitForStarts(1).at(0).at("pid");
  vpnInhibitor::PreventSleepMac();
  EXPECT_FALSE(Exists(first)) << "killed and reaped before the second starts";
  const auto started = WaitForStarts(2);
  ASSERT_EQ(started.size(), 2u);
  const pid_t second = started[1].at("pid");
  EXPECT_TRUE(Exists(second));

  vpnInhibitor::AllowSleepMac();
  EXPECT_FALSE(Exists(second));
}

// A service that dies without a disconnect (a crash, SIGKILL) does not keep the Mac awake: its
// caffeinate watches it and ends with it.
TEST_F(SleepInhibitor, CaffeinateEndsWhenTheProcessThatStartedItDies) {
  const pid_t service = fork();
  ASSERT_GE(service, 0);
  if (service == 0) {
    vpnInhibitor::PreventSleepMac();
    for (;;) pause();
  }
  const auto started = WaitForStarts(1);
  ASSERT_EQ(started.size(), 1u);
  const pid_t caffeinate = started[0].at("pid");
  EXPECT_EQ(started[0].at("argv"), nlohmann::json::array({"caffeinate", "-dimsu", "-w", std::to_string(service)}));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(Running(caffeinate)) << "holds while the service lives";

  kill(service, SIGKILL);  // not reaped yet: the service stays a zombie meanwhile
  for (int i = 0; i < 500 && Running(caffeinate); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(Running(caffeinate)) << "caffeinate outlived the service";
  int status = 0;
  EXPECT_EQ(waitpid(service, &status, 0), service);
}

TEST_F(SleepInhibitor, ACaffeinateThatCannotStartIsIgnored) {
  const std::string path = getenv("PATH");
  setenv("PATH", "/usr/bin:/bin", 1);
  vpnInhibitor::PreventSleepMac();
  vpnInhibitor::AllowSleepMac();
  setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(Started().empty());

  // A start that fails still ends the one held before it.
  vpnInhibitor::PreventSleepMac();
  const pid_t running = WaitForStarts(1).at(0).at("pid");
  setenv("PATH", "/usr/bin:/bin", 1);
  vpnInhibitor::PreventSleepMac();
  setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(Exists(running));
  vpnInhibitor::AllowSleepMac();
  EXPECT_EQ(Started().size(), 1u);
}

}  // namespace
