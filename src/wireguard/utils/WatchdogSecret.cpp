#include "wireguard/utils/WatchdogSecret.h"

#include <array>
#include <cstdint>

#include "platform/base/Hex.h"
#include "platform/base/WholeFile.h"
#include "platform/crypto/Random.h"
#include "platform/crypto/Wipe.h"
#include "wireguard/utils/EnsureConfigDir.h"

namespace utils {

base::Result<std::string> ReadWatchdogSecret() {
  auto dir = EnsureConfigDir();
  if (!dir) return base::Fail(base::Error::Wrap("failed to read watchdog secret: ", dir.error()));
  auto secret = base::ReadWholeFile(*dir / WatchdogSecretFileName);
  if (!secret) return base::Fail(base::Error::Wrap("failed to read watchdog secret: ", secret.error()));
  return secret;
}

base::Result<std::string> WriteFreshWatchdogSecret() {
  auto dir = EnsureConfigDir();
  if (!dir) return base::Fail(base::Error::Wrap("failed to write watchdog secret: ", dir.error()));
  std::array<std::uint8_t, 32> bytes{};
  crypto::SecureRandom(bytes);
  std::string secret = base::HexEncode(bytes);
  crypto::Wipe(bytes);
  auto written = base::ReplaceFile(*dir / WatchdogSecretFileName, secret);
  if (!written) return base::Fail(base::Error::Wrap("failed to write watchdog secret: ", written.error()));
  return secret;
}

}  // namespace utils
