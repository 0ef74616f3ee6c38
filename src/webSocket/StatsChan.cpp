#include "webSocket/StatsChan.h"

namespace webSocket {

base::Channel<std::string>& statsChan = *new base::Channel<std::string>();

}  // namespace webSocket
