#pragma once
// Lets GoogleTest print an event when a comparison fails.
#include <ostream>

#include "platform/net/RouteEvent.h"

namespace net {

inline void PrintTo(const RouteEvent& e, std::ostream* os) {
  *os << "{kind " << static_cast<int>(e.kind) << ", index " << e.interfaceIndex << ", name \"" << e.interfaceName
      << "\", destination \"" << e.destination << "\", gateway \"" << e.gateway << "\", address \"" << e.address
      << "\", scoped " << e.scoped << ", ours " << e.ours << "}";
}

}  // namespace net
