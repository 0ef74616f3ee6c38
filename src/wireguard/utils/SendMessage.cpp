#include "wireguard/utils/SendMessage.h"

#include "platform/base/Log.h"

namespace utils {

void SendMessage(std::string_view message) { base::Log(message); }

}  // namespace utils
