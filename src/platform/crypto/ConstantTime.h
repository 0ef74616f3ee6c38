#pragma once
// Comparison of secrets and authenticators in time independent of their content.
#include <cstdint>
#include <span>

namespace crypto {

// Equal sizes and equal bytes; the time taken does not depend on where the bytes differ.
bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// True when every byte is zero, without an early exit.
bool IsAllZero(std::span<const std::uint8_t> bytes);

}  // namespace crypto
