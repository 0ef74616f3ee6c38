#pragma once
// The WireGuard configuration of a connection in the UAPI "set" form.
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Error.h"
#include "platform/crypto/SecretBytes.h"
#include "platform/crypto/X25519.h"

namespace utils {

// The full-tunnel allowed_ip values: everything, or the private ranges for the enterprise edition,
// then all of IPv6.
std::vector<std::string> FullTunnelAllowedIPs(bool enterprise);

// The "set" body for one server peer. In "include" mode with active addresses the peer's allowed
// addresses are those addresses; otherwise everything goes through the tunnel. A server key that
// is not Base64 fails the configuration (and with it only this connect attempt).
// The text holds the keys: it wipes itself when it goes.
base::Result<crypto::SecretString> GenerateWireGuardConfig(const crypto::Key32& privateKey,
                                                           const std::string& serverKey,
                                                           const std::string& presharedKey,
                                                           const std::string& endpoint);

// The configuration text with the private and preshared key values masked, fit for a log.
std::string MaskConfigSecrets(std::string_view config);

}  // namespace utils
