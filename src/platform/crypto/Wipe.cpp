#include "platform/crypto/Wipe.h"

#include <openssl/crypto.h>

namespace crypto {

void Wipe(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

}  // namespace crypto
