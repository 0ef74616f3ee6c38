#include "wireguard/Tunnel.h"

#include "platform/wg/Device.h"

namespace wireguard {

std::shared_ptr<wg::Device> wgDevice;
std::jthread statisticsTask;
std::jthread dnsTask;
std::jthread ipv6Task;
std::jthread splitTunnelingTask;
std::jthread sleepTask;

}  // namespace wireguard
