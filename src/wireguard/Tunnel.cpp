#include "wireguard/Tunnel.h"

#include "platform/wg/Device.h"

namespace wireguard {

std::shared_ptr<wg::Device> wgDevice;
std::jthread statisticsTask;

}  // namespace wireguard
