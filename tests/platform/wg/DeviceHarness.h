#pragma once
// Devices over a fake TUN and a fake bind, configured through their UAPI, for tests of the whole
// protocol without the kernel.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeBind.h"
#include "FakeTun.h"
#include "platform/crypto/X25519.h"
#include "platform/wg/Device.h"
#include "platform/wg/KeyText.h"

namespace wgtest {
using namespace wg;

using namespace std::chrono_literals;

// Log lines of a device, kept for assertions.
struct LogCapture {
  std::mutex mutex;
  std::vector<std::string> lines;

  Logger MakeLogger() {
    return Logger(Logger::Level::kVerbose, "WireGuard", [this](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    });
  }
  bool Contains(std::string_view text) {
    std::lock_guard lock(mutex);
    for (const auto& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

struct TestDevice {
  std::string address;  // of its fake host
  crypto::X25519KeyPair keys = crypto::GenerateX25519KeyPair();
  std::shared_ptr<FakeTun::State> tun = std::make_shared<FakeTun::State>();
  FakeBind* bind = nullptr;
  LogCapture log;
  std::unique_ptr<Device> device;

  TestDevice(std::shared_ptr<FakeNetwork> network, std::string hostAddress, const Timing& timing)
      : address(std::move(hostAddress)) {
    auto fakeBind = std::make_unique<FakeBind>(network, address);
    bind = fakeBind.get();
    DeviceOptions options;
    options.timing = timing;
    options.uapiDirectory.clear();
    auto created = Device::Create(std::make_unique<FakeTun>(tun), std::move(fakeBind), log.MakeLogger(), options);
    EXPECT_TRUE(created.has_value());
    device = std::move(*created);
  }

  std::string PublicHex() const { return KeyToHex(keys.publicKey); }
  std::string PrivateHex() const { return KeyToHex(keys.privateKey); }

  void Set(const std::string& text) {
    auto result = device->IpcSet(text);
    ASSERT_TRUE(result.has_value()) << result.error().Message();
  }

  // The get text as key -> values, for the device and its peers in order.
  std::multimap<std::string, std::string> Get() {
    std::multimap<std::string, std::string> out;
    auto text = device->IpcGet();
    EXPECT_TRUE(text.has_value());
    std::size_t pos = 0;
    while (pos < text->size()) {
      const std::size_t end = text->find('\n', pos);
      const std::string line = text->substr(pos, end - pos);
      pos = end + 1;
      const std::size_t eq = line.find('=');
      out.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
  }
  std::string GetOne(const std::string& key) {
    auto all = Get();
    auto it = all.find(key);
    return it == all.end() ? "" : it->second;
  }
};

// Polls until the condition holds or the time is up.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

}  // namespace wgtest
