#pragma once
// How many WebSocket connections may be open at once. Each costs two threads; beyond the limit an
// upgrade is refused with 503 rather than letting reconnecting or hostile clients pile them up.
#include <optional>

namespace webSocket {

inline constexpr int kMaxConnections = 32;

// One admitted connection, from its upgrade until its last thread lets go of it.
class ConnectionSlot {
 public:
  // A slot, or none while kMaxConnections are held.
  static std::optional<ConnectionSlot> Take();

  ConnectionSlot(ConnectionSlot&& other) noexcept : held_(other.held_) { other.held_ = false; }
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;
  ~ConnectionSlot();

 private:
  ConnectionSlot() : held_(true) {}
  bool held_;
};

}  // namespace webSocket
