#pragma once
// The statistics task: once a second the device's counters become "rx_bytes=N" and "tx_bytes=N"
// texts for the control channel's writers.
#include <functional>
#include <string>
#include <vector>

#include "platform/base/Channel.h"
#include "platform/base/Error.h"
#include "platform/base/Stop.h"

namespace wireguard {

// The counter texts of a UAPI "get" reply, in the order the device lists them.
std::vector<std::string> CounterTexts(std::string_view getText);

// Reads the device through readConfig every second and puts its counter texts into statsChan,
// until stop is requested (the device is closing); a put blocked on a queue nobody reads is
// abandoned then too.
void GetStatistics(const std::function<base::Result<std::string>()>& readConfig, base::Channel<std::string>& statsChan,
                   base::StopToken stop);

}  // namespace wireguard
