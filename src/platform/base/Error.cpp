#include "platform/base/Error.h"

namespace base {

Error Error::Wrap(std::string_view prefix, const Error& cause) {
  Error e(std::string(prefix) + cause.Message());
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

bool Error::Is(std::string_view message) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->Message() == message) return true;
  }
  return false;
}

}  // namespace base
