#include "wireguard/utils/GenerateWireGuardConfig.h"


#include "config/Config.h"
#include "platform/base/Base64.h"
#include "platform/base/GoFormat.h"
#include "platform/base/Hex.h"
#include "platform/base/Log.h"
#include "split-tunneling/mac/macSplitTunnelingMethods.h"
#include "wireguard/utils/ip_storage.h"

namespace utils {
namespace {

constexpr std::string_view kMask = "(hidden)";

// Allowed prefixes of include mode: each usable active address as a host prefix, or everything
// when none is usable.
std::vector<std::string> IncludeAllowedIPs(const std::vector<std::string>& active) {
  std::vector<std::string> prefixes;
  for (const auto& address : split_tunneling::RouteAddresses(active)) prefixes.push_back(address + "/32");
  if (prefixes.empty()) prefixes.push_back("0.0.0.0/0");
  return prefixes;
}

}  // namespace

std::vector<std::string> FullTunnelAllowedIPs(bool enterprise) {
  std::vector<std::string> ips;
  if (enterprise) ips = {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10"};
  else ips = {"0.0.0.0/0"};
  ips.push_back("::/0");
  return ips;
}

base::Result<crypto::SecretString> GenerateWireGuardConfig(const crypto::Key32& privateKey,
                                                           const std::string& serverKey,
                                                           const std::string& presharedKey,
                                                           const std::string& endpoint) {
  auto serverKeyBytes = base::Base64Decode(serverKey);
  if (!serverKeyBytes) {
    base::Logf("Failed to decode server public key: {}", serverKeyBytes.error().Message());
    return base::Fail(base::Error::Wrap("failed to decode server public key: ", serverKeyBytes.error()));
  }
  const std::string serverKeyHex = base::HexEncode(*serverKeyBytes);

  const IPList active = GetActiveIPs();
  const std::string option = GetSplitTunnelingOption();
  const bool include = option == "include" && active && !active->empty();
  const std::vector<std::string> allowed = include ? IncludeAllowedIPs(*active) : FullTunnelAllowedIPs(config::IsEnterprise);

  // The text holds both keys: one buffer, sized for all of it up front, wiped when it goes.
  std::size_t size = 160 + 2 * privateKey.size() + serverKeyHex.size() + endpoint.size() + presharedKey.size();
  for (const auto& prefix : allowed) size += prefix.size() + 12;
  crypto::SecretString config;
  config.reserve(size);
  const auto line = [&config](std::string_view key, std::string_view value) {
    config.append(key).append("=").append(value).append("\n");
  };
  config.append("private_key=");
  base::AppendHex(config, privateKey);
  config.append("\nlisten_port=51821\n");
  line("public_key", serverKeyHex);
  if (include) {
    line("endpoint", endpoint);
    line("preshared_key", presharedKey);
    line("persistent_keepalive_interval", "25");
    for (const auto& prefix : allowed) line("allowed_ip", prefix);
    base::Logf("Allowed IPs: {}", base::FormatList(allowed));
    base::Logf("Config String: {}", MaskConfigSecrets(config));
  } else {
    for (const auto& prefix : allowed) line("allowed_ip", prefix);
    line("endpoint", endpoint);
    line("preshared_key", presharedKey);
    config.append("persistent_keepalive_interval=120");
    base::Console(MaskConfigSecrets(config));
  }
  return config;
}

std::string MaskConfigSecrets(std::string_view config) {
  std::string out;
  std::size_t start = 0;
  while (start < config.size()) {
    std::size_t end = config.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = config.size();
    const std::string_view line = config.substr(start, end - start);
    if (line.starts_with("private_key=") || line.starts_with("preshared_key=")) {
      out.append(line.substr(0, line.find('=') + 1)).append(kMask);
    } else {
      out.append(line);
    }
    if (!last) out.push_back('\n');
    start = end + 1;
  }
  return out;
}

}  // namespace utils
