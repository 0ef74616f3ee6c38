// Start and stop through the stand-in's launchctl, as each macOS release answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/ProcessIdentity.h"
#include "platform/exec/Exec.h"
#include "platform/launchd/Service.h"
#include "support/MachostLab.h"

namespace {

using testsupport::MachostLab;
using Argvs = std::vector<std::vector<std::string>>;

constexpr const char* kLabel = "com.example.daemon";
constexpr const char* kPlist = "/Library/LaunchDaemons/com.example.daemon.plist";

// Installed, not started at load: the job's state is launchd's record alone.
launchd::Service Installed() {
  testsupport::UseMachost();
  std::filesystem::create_directories("/Library/LaunchDaemons");
  auto svc = launchd::Service::New(
      {.name = kLabel, .displayName = "", .description = "", .workingDirectory = "",
       .options = {{"RunAtLoad", false}, {"KeepAlive", false}}},
      {[]() -> base::Result<void> { return {}; }, []() -> base::Result<void> { return {}; }});
  EXPECT_TRUE(svc.has_value());
  EXPECT_TRUE(svc->InstallProgram("/bin/true").has_value());
  return *svc;
}

bool Loaded() { return !exec::RunCapture({"launchctl", "print", std::string("system/") + kLabel}).failure; }

class LaunchdControl : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { MachostLab::Machost({"macos", std::to_string(GetParam())}); }
};

// A second start finds the job loaded (each release words launchctl's refusal differently) and
// succeeds; a second stop reports launchctl's own words.
TEST_P(LaunchdControl, StartBootstrapsOnceAndStopBootsOut) {
  const auto svc = Installed();
  ASSERT_TRUE(svc.Start().has_value());
  EXPECT_TRUE(Loaded());
  const auto again = svc.Start();
  EXPECT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_TRUE(Loaded());
  ASSERT_TRUE(svc.Stop().has_value());
  EXPECT_FALSE(Loaded());
  const auto stopped = svc.Stop();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().Message(), std::string("launchctl bootout system/") + kLabel +
                                           ": Boot-out failed: 113: Could not find specified service: exit status 113");
  const std::vector<std::string> enable = {"launchctl", "enable", std::string("system/") + kLabel};
  const std::vector<std::string> bootstrap = {"launchctl", "bootstrap", "system", kPlist};
  const std::vector<std::string> bootout = {"launchctl", "bootout", std::string("system/") + kLabel};
  const Argvs launchctl = MachostLab::Argvs("launchctl");
  ASSERT_GE(launchctl.size(), 3u);
  EXPECT_EQ(Argvs(launchctl.begin(), launchctl.begin() + 2), (Argvs{enable, bootstrap}));
  EXPECT_EQ(launchctl.back(), bootout);
}

// `launchctl disable` of an earlier run is undone by the start.
TEST_P(LaunchdControl, StartEnablesAJobDisabledWithLaunchctl) {
  const auto svc = Installed();
  MachostLab::Run({"launchctl", "disable", std::string("system/") + kLabel});
  const auto started = svc.Start();
  EXPECT_TRUE(started.has_value()) << started.error().Message();
  EXPECT_TRUE(Loaded());
}

INSTANTIATE_TEST_SUITE_P(Releases, LaunchdControl, testing::Values(12, 13, 14),
                         [](const testing::TestParamInfo<int>& release) { return "macOS" + std::to_string(release.param); });

// From macOS 13 a person can switch a daemon off under Login Items; enabling does not undo it, and
// the failure says where to switch it back on.
TEST(LaunchdLoginItems, AJobSwitchedOffIsNamedInTheFailure) {
  const auto svc = Installed();
  MachostLab::Machost({"launchd", "login-items", "off", kLabel});
  const auto refused = svc.Start();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(),
            std::string(kLabel) + " is switched off in System Settings > General > Login Items; allow it there "
                                  "(launchctl bootstrap system " + kPlist +
                ": Bootstrap failed: 5: Input/output error: exit status 5)");
  EXPECT_FALSE(Loaded());
  MachostLab::Machost({"launchd", "login-items", "on", kLabel});
  EXPECT_TRUE(svc.Start().has_value());
  EXPECT_TRUE(Loaded());
}

// A reboot forgets every job and loads the installed definitions again, on a boot the program can
// tell from the one before.
TEST(LaunchdReboot, TheInstalledJobIsLoadedAgainOnANewBoot) {
  const auto svc = Installed();
  ASSERT_TRUE(svc.Start().has_value());
  MachostLab::Shutdown();
  EXPECT_FALSE(Loaded());
  const auto before = base::BootIdentity();
  ASSERT_TRUE(before.has_value()) << before.error().Message();
  MachostLab::Reboot();
  EXPECT_TRUE(Loaded());
  const auto after = base::BootIdentity();
  ASSERT_TRUE(after.has_value()) << after.error().Message();
  EXPECT_NE(*after, *before);
}

}  // namespace
