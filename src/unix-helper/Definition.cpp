#include "unix-helper/Definition.h"

#include <sys/stat.h>

#include <cerrno>
#include <fmt/format.h>

#include "platform/base/ErrnoText.h"
#include "platform/base/TrustedPath.h"
#include "platform/base/WholeFile.h"

namespace unixHelper {
namespace {

base::Result<void> Refuse(const std::filesystem::path& path, std::string_view why) {
  return base::Fail(fmt::format("refusing {}: {}", path.string(), why));
}

std::string DecodeXmlText(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.substr(i, entity.size()) == entity) {
        out += c;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// The text of the first <string> after position `from`, when only whitespace and `allowedBetween`
// come between.
std::optional<std::string> StringAfter(std::string_view xml, std::size_t from, std::string_view allowedBetween) {
  constexpr std::string_view kOpen = "<string>", kClose = "</string>";
  std::size_t at = xml.find_first_not_of(" \t\r\n", from);
  if (!allowedBetween.empty() && at != std::string_view::npos &&
      xml.substr(at, allowedBetween.size()) == allowedBetween) {
    at = xml.find_first_not_of(" \t\r\n", at + allowedBetween.size());
  }
  if (at == std::string_view::npos || xml.substr(at, kOpen.size()) != kOpen) return std::nullopt;
  const std::size_t begin = at + kOpen.size();
  const std::size_t end = xml.find(kClose, begin);
  if (end == std::string_view::npos) return std::nullopt;
  return DecodeXmlText(xml.substr(begin, end - begin));
}

}  // namespace

std::optional<std::string> DefinitionProgram(std::string_view xml) {
  // launchd runs "Program" when it is given, else the first of "ProgramArguments".
  using Key = std::pair<std::string_view, std::string_view>;  // the key, and what may come before its string
  for (const auto& [key, between] : {Key{"<key>Program</key>", ""}, Key{"<key>ProgramArguments</key>", "<array>"}}) {
    if (const std::size_t at = xml.find(key); at != std::string_view::npos) {
      return StringAfter(xml, at + key.size(), between);
    }
  }
  return std::nullopt;
}

base::Result<void> CheckDefinitionFile(const std::filesystem::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return Refuse(path, base::ErrnoText(errno));
  }
  if (!S_ISREG(info.st_mode)) return Refuse(path, "not a regular file");
  if (auto trusted = base::CheckTrustedPath(path); !trusted) return trusted;
  // launchd runs the program as root: whoever could replace it, or a folder on its way, would too.
  auto xml = base::ReadWholeFile(path);
  if (!xml) return Refuse(path, xml.error().Message());
  const auto program = DefinitionProgram(*xml);
  if (!program || program->empty()) return Refuse(path, "names no program");
  return base::CheckTrustedPath(*program);
}

}  // namespace unixHelper
