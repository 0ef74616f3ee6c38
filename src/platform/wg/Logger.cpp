#include "platform/wg/Logger.h"

#include "platform/base/Log.h"

namespace wg {

Logger::Logger(Level level, std::string_view name, Sink sink)
    : level_(level), tag_(fmt::format("({}) ", name)), sink_(std::move(sink)) {
  if (!sink_) sink_ = [](std::string_view line) { base::Log(line); };
}

void Logger::Write(std::string_view levelWord, const std::string& message) const {
  std::string line;
  line.reserve(levelWord.size() + tag_.size() + message.size());
  line.append(levelWord).append(tag_).append(message);
  sink_(line);
}

}  // namespace wg
