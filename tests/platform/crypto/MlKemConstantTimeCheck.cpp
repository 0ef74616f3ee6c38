// Runs ML-KEM-1024 key generation, encapsulation and decapsulation with their secret inputs marked
// undefined for valgrind memcheck, which then reports every branch, conditional move or memory
// index that depends on them. Run bare it only checks that the three agree.
//
// With --branch-on-secret it also branches on a key byte on purpose, to show the check notices.
#include <valgrind/memcheck.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/crypto/mlkem/Kem.h"

namespace {

namespace mlkem = crypto::mlkem;

template <typename T>
void MarkSecret(T& bytes) {
  VALGRIND_MAKE_MEM_UNDEFINED(bytes.data(), bytes.size());
}

template <typename T>
void MarkPublic(const T& bytes) {
  VALGRIND_MAKE_MEM_DEFINED(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  const bool branchOnSecret = argc > 1 && std::string_view(argv[1]) == "--branch-on-secret";

  std::array<std::uint8_t, mlkem::kSeedSize> d{}, z{}, m{};
  for (std::size_t i = 0; i < d.size(); ++i) {
    d[i] = static_cast<std::uint8_t>(i);
    z[i] = static_cast<std::uint8_t>(0x40 + i);
    m[i] = static_cast<std::uint8_t>(0x80 + i);
  }
  MarkSecret(d);
  MarkSecret(z);
  MarkSecret(m);

  std::array<std::uint8_t, mlkem::kEncapsulationKeySize> ek{};
  std::array<std::uint8_t, mlkem::kDecapsulationKeySize> dk{};
  mlkem::KeyGenInternal(d, z, ek, dk);
  // ek, and its copy and hash inside dk, are published; dk_PKE and z stay secret.
  MarkPublic(ek);
  VALGRIND_MAKE_MEM_DEFINED(dk.data() + mlkem::kDkEncapsulationKeyOffset,
                            mlkem::kEncapsulationKeySize + mlkem::kSeedSize);
  if (!mlkem::EncapsulationKeyIsValid(ek) || !mlkem::DecapsulationKeyIsValid(dk)) {
    std::puts("generated keys fail their checks");
    return 2;
  }

  std::array<std::uint8_t, mlkem::kSharedSecretSize> sent{}, received{}, rejected{};
  std::array<std::uint8_t, mlkem::kCiphertextSize> ciphertext{};
  mlkem::EncapsInternal(ek, m, sent, ciphertext);
  MarkPublic(ciphertext);
  mlkem::DecapsInternal(dk, ciphertext, received);
  ciphertext[100] ^= 1;
  mlkem::DecapsInternal(dk, ciphertext, rejected);

  if (branchOnSecret && (dk[0] & 1) != 0) std::puts("odd first key byte");

  // Only now may the results be looked at.
  MarkPublic(sent);
  MarkPublic(received);
  MarkPublic(rejected);
  if (sent != received || sent == rejected) {
    std::puts("decapsulation does not reproduce the shared secret");
    return 2;
  }
  std::puts("ok");
  return 0;
}
