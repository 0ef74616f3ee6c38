#include "watchdog/InputData.h"

namespace watchdog {

base::Result<InputData> DecodeInput(std::string_view body) { return json::DecodeFirst<InputData>(body); }

}  // namespace watchdog
