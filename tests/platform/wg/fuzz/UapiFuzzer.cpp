// libFuzzer target: arbitrary UAPI "set" bodies against one long-lived device, each followed by
// a "get". The peers an input added are removed after it, so that inputs stay independent and the
// device does not grow run after run (which slowed the target to a few inputs a second).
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
  std::istringstream reset("replace_peers=true\n");
  (void)FuzzedDevice().UapiSet(reset);
  return 0;
}
