#include "webSocket/ConnectionLimit.h"

#include <atomic>

namespace webSocket {
namespace {

std::atomic<int> held{0};

}  // namespace

std::optional<ConnectionSlot> ConnectionSlot::Take() {
  int now = held.load();
  do {
    if (now >= kMaxConnections) return std::nullopt;
  } while (!held.compare_exchange_weak(now, now + 1));
  return ConnectionSlot();
}

ConnectionSlot::~ConnectionSlot() {
  if (held_) held.fetch_sub(1);
}

}  // namespace webSocket
