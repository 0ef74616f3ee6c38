#include "wireguard/utils/ip_storage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// The store is process-wide; each case runs in a process of its own under ctest.

TEST(IpStorage, HoldsNoListAndNoModeBeforeAnySelection) {
  EXPECT_EQ(utils::GetActiveIPs(), nullptr);
  EXPECT_EQ(utils::GetSplitTunnelingOption(), "");
}

TEST(IpStorage, KeepsWhatWasSentExactly) {
  utils::SetActiveIPs({"10.0.0.1", "10.0.0.1", " not an address", ""});
  utils::SetInactiveIPs({"10.0.0.2"});
  utils::SetSplitTunnelingOption("Include");
  ASSERT_NE(utils::GetActiveIPs(), nullptr);
  EXPECT_EQ(*utils::GetActiveIPs(), (std::vector<std::string>{"10.0.0.1", "10.0.0.1", " not an address", ""}));
  EXPECT_EQ(utils::GetSplitTunnelingOption(), "Include");
}

TEST(IpStorage, AnEmptySelectionIsAListNotTheAbsenceOfOne) {
  utils::SetActiveIPs({});
  ASSERT_NE(utils::GetActiveIPs(), nullptr);
  EXPECT_TRUE(utils::GetActiveIPs()->empty());
}

TEST(IpStorage, AReaderKeepsTheListItObtainedWhileSettersInstallOthers) {
  utils::SetActiveIPs({"10.0.0.1", "10.0.0.2", "10.0.0.3"});
  const utils::IPList held = utils::GetActiveIPs();

  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) utils::SetActiveIPs(std::vector<std::string>(static_cast<std::size_t>(i % 7), "x"));
    done = true;
  });
  std::size_t walks = 0;
  // At least one walk, even when the writer is through before this thread gets to run.
  do {
    std::vector<std::string> seen(held->begin(), held->end());
    ASSERT_EQ(seen, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    ++walks;
    // Every list handed out meanwhile is whole: the first one, or one of the writer's.
    const utils::IPList now = utils::GetActiveIPs();
    if (now != held) {
      for (const auto& entry : *now) ASSERT_EQ(entry, "x");
    }
  } while (!done);
  writer.join();
  EXPECT_GT(walks, 0u);
  EXPECT_EQ(utils::GetActiveIPs()->size(), 1999u % 7);
}
