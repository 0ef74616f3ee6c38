#pragma once
// Errors are values: the full message text plus the wrapped cause, as the wrapping "%w" builds it.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace base {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // "prefix" followed by the cause's text; the cause stays reachable through Cause().
  static Error Wrap(std::string_view prefix, const Error& cause);

  const std::string& Message() const { return message_; }
  const Error* Cause() const { return cause_.get(); }
  // True when this error or one it wraps carries exactly this text.
  bool Is(std::string_view message) const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace base
