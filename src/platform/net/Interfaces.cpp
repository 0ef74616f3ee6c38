#include "platform/net/Interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "platform/net/LinkLayerAddress.h"

namespace net {
namespace {

std::uint32_t Ipv4Of(const sockaddr& socketAddress) {
  // A BSD netmask may be shorter than a sockaddr_in (its sa_len): the bytes it leaves out are zero.
  sockaddr_in in{};
  std::size_t length = sizeof in;
#ifdef __APPLE__
  length = std::min<std::size_t>(socketAddress.sa_len, sizeof in);
#endif
  std::memcpy(&in, &socketAddress, length);
  return ntohl(in.sin_addr.s_addr);
}

}  // namespace

base::Result<std::vector<NetworkInterface>> ListInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return base::Fail(fmt::format("getifaddrs: {}", std::strerror(errno)));
  std::vector<NetworkInterface> interfaces;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    auto known = std::find_if(interfaces.begin(), interfaces.end(),
                              [&](const NetworkInterface& i) { return i.name == entry->ifa_name; });
    if (known == interfaces.end()) {
      known = interfaces.insert(interfaces.end(), NetworkInterface{if_nametoindex(entry->ifa_name), entry->ifa_name,
                                                                   entry->ifa_flags, {}, {}});
    }
    if (entry->ifa_addr != nullptr) {
      if (auto hardware = LinkLayerAddress(*entry->ifa_addr); !hardware.empty()) known->hardwareAddress = hardware;
      if (entry->ifa_addr->sa_family == AF_INET && entry->ifa_netmask != nullptr) {
        known->ipv4.push_back({Ipv4Of(*entry->ifa_addr), Ipv4Of(*entry->ifa_netmask)});
      }
    }
  }
  freeifaddrs(list);
  std::stable_sort(interfaces.begin(), interfaces.end(),
                   [](const NetworkInterface& a, const NetworkInterface& b) { return a.index < b.index; });
  return interfaces;
}

std::string FormatHardwareAddress(const std::vector<std::uint8_t>& address) {
  std::string text;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i > 0) text += ':';
    text += fmt::format("{:02x}", address[i]);
  }
  return text;
}

}  // namespace net
