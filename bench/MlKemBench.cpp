// ML-KEM-1024 through the public API, as the handshake uses it: key generation from the secure
// source, encapsulation including the encapsulation-key check, decapsulation including the
// decapsulation-key hash check.
#include <benchmark/benchmark.h>

#include "platform/crypto/MlKem.h"

namespace {

namespace mlkem1024 = crypto::mlkem1024;

void BM_MlKem1024KeyGen(benchmark::State& state) {
  for (auto _ : state) {
    auto pair = mlkem1024::GenerateKeyPair();
    benchmark::DoNotOptimize(pair);
  }
}
BENCHMARK(BM_MlKem1024KeyGen);

void BM_MlKem1024Encapsulate(benchmark::State& state) {
  const auto pair = mlkem1024::GenerateKeyPair();
  for (auto _ : state) {
    auto sent = mlkem1024::Encapsulate(pair.encapsulationKey);
    benchmark::DoNotOptimize(sent);
  }
}
BENCHMARK(BM_MlKem1024Encapsulate);

void BM_MlKem1024Decapsulate(benchmark::State& state) {
  const auto pair = mlkem1024::GenerateKeyPair();
  const auto sent = mlkem1024::Encapsulate(pair.encapsulationKey);
  if (!sent) {
    state.SkipWithError(sent.error().Message().c_str());
    return;
  }
  for (auto _ : state) {
    auto secret = mlkem1024::Decapsulate(pair.decapsulationKey, sent->ciphertext);
    benchmark::DoNotOptimize(secret);
  }
}
BENCHMARK(BM_MlKem1024Decapsulate);

}  // namespace
