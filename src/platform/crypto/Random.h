#pragma once
// Randomness from the operating system's secure source.
#include <cstdint>
#include <span>

namespace crypto {

// Fills out with secure random bytes; aborts the process if the source fails, since no caller
// can go on safely without it.
void SecureRandom(std::span<std::uint8_t> out);

}  // namespace crypto
