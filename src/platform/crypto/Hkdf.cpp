#include "platform/crypto/Hkdf.h"

#include <fmt/format.h>

#include <algorithm>

namespace crypto {

SecretBytes<kSha256Size> HkdfExtract(ByteView salt, ByteView inputKeyMaterial) {
  return HmacSha256(salt, {inputKeyMaterial});
}

base::Result<SecretBuffer> HkdfExpand(ByteView prk, ByteView info, std::size_t outputLength) {
  if (outputLength > kHkdfMaxOutput) {
    return base::Fail(fmt::format("hkdf: output length {} exceeds {}", outputLength, kHkdfMaxOutput));
  }
  SecretBuffer output;
  output.reserve(outputLength);
  SecretBytes<kSha256Size> block;
  ByteView previous;  // empty before the first block
  for (std::uint8_t counter = 1; output.size() < outputLength; ++counter) {
    const std::uint8_t counterByte[1] = {counter};
    block = HmacSha256(prk, {previous, info, counterByte});
    const std::size_t take = std::min(block.size(), outputLength - output.size());
    output.insert(output.end(), block.begin(), block.begin() + take);
    previous = block.Span();
  }
  return output;
}

base::Result<SecretBuffer> HKDF(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t outputLength) {
  const auto prk = HkdfExtract(salt, inputKeyMaterial);
  return HkdfExpand(prk.Span(), info, outputLength);
}

}  // namespace crypto
