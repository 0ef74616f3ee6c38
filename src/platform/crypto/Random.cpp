#include "platform/crypto/Random.h"

#include <cstdlib>

namespace crypto {

// The kernel's generator through the C library; arc4random_buf cannot fail (glibc 2.36 and the Mac).
void SecureRandom(std::span<std::uint8_t> out) { arc4random_buf(out.data(), out.size()); }

}  // namespace crypto
