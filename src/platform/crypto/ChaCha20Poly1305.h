#pragma once
// ChaCha20-Poly1305 AEAD (RFC 8439) on OpenSSL: the transport and handshake cipher of WireGuard.
#include <array>
#include <cstdint>
#include <span>

namespace crypto {

inline constexpr std::size_t kAeadKeySize = 32;
inline constexpr std::size_t kAeadTagSize = 16;
using AeadKey = std::array<std::uint8_t, kAeadKeySize>;
using ChaChaNonce = std::array<std::uint8_t, 12>;

// The 96-bit nonce WireGuard uses: four zero bytes, then the counter in little-endian order.
ChaChaNonce CounterNonce(std::uint64_t counter);

// Writes plaintext.size() + kAeadTagSize bytes to out; out may be plaintext.data() (in place).
void ChaCha20Poly1305Seal(const AeadKey& key, const ChaChaNonce& nonce, std::span<const std::uint8_t> aad,
                          std::span<const std::uint8_t> plaintext, std::uint8_t* out);

// Checks the tag and writes sealed.size() - kAeadTagSize bytes to out (may be sealed.data());
// false when the input is shorter than a tag or does not authenticate. On false, out holds no
// usable plaintext.
[[nodiscard]] bool ChaCha20Poly1305Open(const AeadKey& key, const ChaChaNonce& nonce,
                                        std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                                        std::uint8_t* out);

// A key bound once to a cipher context, for many messages in one direction: each message then
// costs only its nonce and the cipher. One thread at a time. The key lives only in the context,
// which is wiped when this is destroyed.
class ChaCha20Poly1305Key {
 public:
  enum class Direction { kSeal, kOpen };
  ChaCha20Poly1305Key(const AeadKey& key, Direction direction);
  ~ChaCha20Poly1305Key();
  ChaCha20Poly1305Key(const ChaCha20Poly1305Key&) = delete;
  ChaCha20Poly1305Key& operator=(const ChaCha20Poly1305Key&) = delete;

  // As ChaCha20Poly1305Seal and ChaCha20Poly1305Open, in the direction given at construction.
  void Seal(const ChaChaNonce& nonce, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
            std::uint8_t* out);
  [[nodiscard]] bool Open(const ChaChaNonce& nonce, std::span<const std::uint8_t> aad,
                          std::span<const std::uint8_t> sealed, std::uint8_t* out);

 private:
  void* context_;  // the cipher provider's own context
};

}  // namespace crypto
