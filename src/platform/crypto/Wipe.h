#pragma once
// Overwriting memory that held a secret, in a way the compiler cannot drop.
#include <cstddef>
#include <string>
#include <tuple>

namespace crypto {

void Wipe(void* data, std::size_t size);

template <typename T>
void Wipe(T& value) {
  Wipe(&value, sizeof value);
}

// A text's whole buffer, not the string object: the characters, and whatever an earlier longer
// content left beyond them.
template <typename Allocator>
void Wipe(std::basic_string<char, std::char_traits<char>, Allocator>& text) {
  Wipe(text.data(), text.capacity());
}

// Wipes the given objects when the scope ends, on every exit path.
template <typename... T>
class WipeOnExit {
 public:
  explicit WipeOnExit(T&... values) : values_(values...) {}
  ~WipeOnExit() {
    std::apply([](auto&... v) { (Wipe(v), ...); }, values_);
  }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::tuple<T&...> values_;
};

}  // namespace crypto
