// The watchdog settings: what an "update" stores, and that a reader never sees half an update.
#include "watchdog/Settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/LogCapture.h"

namespace {

using watchdog::InputData;

// The logged messages, without their date and time.
std::vector<std::string> Messages(const std::string& log) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(log.substr(start + 20, end - start - 20));
  }
  return lines;
}

TEST(WatchdogSettings, AnUpdateStoresOnlyItsNonEmptyFieldsAndNeverLogsTheToken) {
  testsupport::LogCapture log;
  watchdog::ApplyUpdate({.Type = "update", .UID = "u-1", .JwtToken = "secret-jwt", .WgNodeServerUrl = "http://s:8080",
                         .WgExternalIP = "203.0.113.10", .WgInterfaceName = "utun4", .DefaultGateway = "192.168.1.1",
                         .DefaultInterface = "en0"});
  // The network monitor's update after a switch: only the physical network.
  watchdog::ApplyUpdate({.Type = "update", .DefaultGateway = "192.168.2.1", .DefaultInterface = "en1"});
  // Empty texts change nothing.
  watchdog::ApplyUpdate({.Type = "update", .WgNodeServerUrl = ""});

  const auto s = watchdog::CurrentSettings();
  EXPECT_EQ(s.serverURL, "http://s:8080");
  EXPECT_EQ(s.uid, "u-1");
  EXPECT_EQ(s.jwtToken, "secret-jwt");
  EXPECT_EQ(s.WGExternalIP, "203.0.113.10");
  EXPECT_EQ(s.WGInterfaceName, "utun4");
  EXPECT_EQ(s.defaultGateway, "192.168.2.1");
  EXPECT_EQ(s.defaultInterface, "en1");

  const std::string text = log.Text();
  EXPECT_EQ(text.find("secret-jwt"), std::string::npos);
  const std::vector<std::string> lines = Messages(text);
  const std::vector<std::string> expected = {
      "[Watchdog] Updated serverURL to: http://s:8080",
      "[Watchdog] Updated WGExternalIP to: 203.0.113.10",
      "[Watchdog] Updated UID to: u-1",
      "[Watchdog] Updated JWT token",
      "[Watchdog] Updated default gateway to: 192.168.1.1",
      "[Watchdog] Updated default interface to: en0",
      "[Watchdog] Updated default gateway to: 192.168.2.1",
      "[Watchdog] Updated default interface to: en1",
  };
  EXPECT_EQ(lines, expected);
}

TEST(WatchdogSettings, AReaderSeesEachUpdateWholeOrNotAtAll) {
  const auto update = [](const std::string& v) {
    return InputData{.Type = "update", .UID = v, .JwtToken = v, .WgNodeServerUrl = v, .WgExternalIP = v,
                     .WgInterfaceName = v, .DefaultGateway = v, .DefaultInterface = v};
  };
  // Long values make a torn copy likely if the lock were missing.
  const InputData a = update(std::string(4000, 'a')), b = update(std::string(3000, 'b'));
  watchdog::ApplyUpdate(a);
  testsupport::LogCapture quiet;
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) watchdog::ApplyUpdate(i % 2 ? a : b);
    done = true;
  });
  int mixed = 0, reads = 0;
  while (!done || reads == 0) {
    const auto s = watchdog::CurrentSettings();
    const std::string fields[] = {s.serverURL, s.uid, s.jwtToken, s.WGExternalIP, s.WGInterfaceName, s.defaultGateway,
                                  s.defaultInterface};
    for (const auto& f : fields) mixed += f != fields[0] ? 1 : 0;
    ++reads;
  }
  writer.join();
  EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
}

}  // namespace
