#include "webSocket/RecordedActions.h"

#include <mutex>
#include <utility>

namespace webSocket {
namespace {

std::mutex recordedMutex;
std::vector<WebSocketMessage> recorded;

}  // namespace

void RecordAction(const WebSocketMessage& msg) {
  std::lock_guard lock(recordedMutex);
  recorded.push_back(msg);
}

std::vector<WebSocketMessage> TakeRecordedActions() {
  std::lock_guard lock(recordedMutex);
  return std::exchange(recorded, {});
}

}  // namespace webSocket
