#pragma once
#include <chrono>
#include <string>

#include "platform/base/Error.h"

namespace utils {

// Time until the reply head of one HEAD request arrives; any status counts as an answer.
base::Result<std::chrono::nanoseconds> GetLatency_URL(const std::string& url);

}  // namespace utils
