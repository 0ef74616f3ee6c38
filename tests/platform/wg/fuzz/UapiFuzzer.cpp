// libFuzzer target: arbitrary UAPI "set" bodies against one long-lived device, each followed by
// a "get".
#include <sstream>

#include "../FakeBind.h"
#include "../FakeTun.h"
#include "platform/wg/Device.h"

namespace {

wg::Device& FuzzedDevice() {
  static std::unique_ptr<wg::Device> device = [] {
    wg::DeviceOptions options;
    options.uapiDirectory.clear();
    auto created = wg::Device::Create(
        std::make_unique<wgtest::FakeTun>(std::make_shared<wgtest::FakeTun::State>()),
        std::make_unique<wgtest::FakeBind>(std::make_shared<wgtest::FakeNetwork>(), "192.0.2.1"), wg::Logger(), options);
    return std::move(created.value());
  }();
  return *device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  (void)FuzzedDevice().UapiSet(in);
  std::string text;
  (void)FuzzedDevice().UapiGet(text);
  return 0;
}
