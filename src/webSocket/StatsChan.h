#pragma once
#include <string>

#include "platform/base/Channel.h"

namespace webSocket {

// Statistics texts from the statistics task to the connection writers; unbuffered, each text goes
// to exactly one writer. Never destroyed: writers may still wait on it while the process exits.
extern base::Channel<std::string>& statsChan;

}  // namespace webSocket
