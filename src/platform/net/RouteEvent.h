#pragma once
// One change the kernel reported about routes, links or interface addresses, the same on both systems.
#include <cstdint>
#include <span>
#include <string>

namespace net {

struct RouteEvent {
  enum class Kind {
    kRouteAdded,
    kRouteDeleted,
    kRouteChanged,
    kLinkChanged,     // an interface came, went, or changed its flags
    kAddressAdded,
    kAddressDeleted,
    kLost,            // the kernel dropped messages: the host has to be looked at afresh
    kOther,           // any other message, or a request the kernel refused
  };
  Kind kind = Kind::kOther;
  unsigned interfaceIndex = 0;  // 0 when the message names no interface
  std::string interfaceName;    // when the message carries it
  // Routes: the network with its prefix length, "10.9.0.0/16", "::/1", "default" for 0/0; empty when
  // the message names none or its family is neither IPv4 nor IPv6.
  std::string destination;
  std::string gateway;  // the gateway's IP address; empty when none or a link-layer one
  // Address messages: the interface's address with its prefix length, "192.168.1.5/24".
  std::string address;
  bool scoped = false;  // macOS: bound to its interface (RTF_IFSCOPE); Linux: in a table other than main
  // This process caused it: macOS names the process in route messages only, Linux in every message.
  bool ours = false;

  bool operator==(const RouteEvent&) const = default;
};

// An IPv4 (4 bytes) or IPv6 (16 bytes) address in network order, as inet_ntop writes it.
std::string AddressText(std::span<const std::uint8_t> address);
// "address/bits" with the host bits cleared; "default" when bits is 0.
std::string PrefixText(std::span<const std::uint8_t> address, unsigned bits);

}  // namespace net
