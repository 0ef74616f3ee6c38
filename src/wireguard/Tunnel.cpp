#include "wireguard/Tunnel.h"

#include "platform/wg/Device.h"

namespace wireguard {

std::shared_ptr<wg::Device> wgDevice;
base::Thread statisticsTask;
base::Thread dnsTask;
base::Thread ipv6Task;
base::Thread splitTunnelingTask;
base::Thread sleepTask;

}  // namespace wireguard
