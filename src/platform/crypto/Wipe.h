#pragma once
// Overwriting memory that held a secret, in a way the compiler cannot drop.
#include <cstddef>
#include <tuple>

namespace crypto {

void Wipe(void* data, std::size_t size);

template <typename T>
void Wipe(T& value) {
  Wipe(&value, sizeof value);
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
