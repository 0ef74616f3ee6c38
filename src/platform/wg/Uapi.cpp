// The cross-platform UAPI "set" and "get" operations. Error messages never quote key values.
#include <charconv>
#include <type_traits>

#include "platform/base/Hex.h"
#include "platform/crypto/SecretBytes.h"
#include "platform/crypto/X25519.h"
#include "platform/wg/Device.h"

namespace wg {
namespace {

template <typename Int>
std::optional<Int> ParseDecimal(std::string_view text) {
  Int value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

constexpr std::size_t kMaxPeers = 1 << 16;

}  // namespace

UapiResult Device::UapiSet(std::istream& in) {
  std::lock_guard op(opMutex_);
  if (closed_) return UapiFail(EIO, "device closed");
  UapiSetState state;
  UapiResult result;
  {
    std::unique_lock config(configLock_);
    crypto::SecretString line;  // key lines pass through it
    while (std::getline(in, line)) {
      if (line.empty()) break;
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos) {
        result = UapiFail(EINVAL, "failed to parse UAPI line: no '='");
        break;
      }
      result = ApplySetLine(state, std::string_view(line).substr(0, eq), std::string_view(line).substr(eq + 1));
      if (!result) break;
    }
    if (result) result = FinishPeer(state);
  }
  if (result && state.portChanged && up_) {
    CloseBind();
    if (auto opened = OpenBind(); !opened) {
      result = UapiFail(EADDRINUSE, "failed to set listen_port: " + opened.error().Message());
    }
  }
  if (up_) {
    std::shared_lock config(configLock_);
    const TimePoint now = options_.now();
    for (const auto& [key, keepaliveTurnedOn] : state.startedPeers) {
      Peer* peer = FindPeer(key);
      if (peer == nullptr) continue;
      StartPeer(*peer);
      if (keepaliveTurnedOn) SendKeepalive(*peer, now);
      SendStaged(*peer, now);
    }
  }
  if (!result) log_.Errorf("UAPI set failed: {}", result.error().message);
  return result;
}

UapiResult Device::ApplySetLine(UapiSetState& state, std::string_view key, std::string_view value) {
  if (key == "public_key") {
    if (auto finished = FinishPeer(state); !finished) return finished;
    const auto publicKey = KeyFromHex(value);
    if (!publicKey) return UapiFail(EINVAL, "failed to get peer by public key: not 64 hex digits");
    state.inPeerSection = true;
    state.peerCreated = false;
    state.keepaliveTurnedOn = false;
    state.peer = nullptr;
    if (hasPrivateKey_ && *publicKey == identity_.publicKey) {
      log_.Verbosef("Ignoring a peer with the device's own public key");
      return {};
    }
    state.peer = FindPeer(*publicKey);
    if (state.peer == nullptr) {
      if (peers_.size() >= kMaxPeers) return UapiFail(EINVAL, "too many peers");
      auto peer = std::make_unique<Peer>(*publicKey, options_.timing, options_.jitter, indices_);
      if (hasPrivateKey_) peer->keys.Precompute(identity_);
      state.peer = peer.get();
      state.peerCreated = true;
      peers_.emplace(*publicKey, std::move(peer));
      log_.Verbosef("{} - Created", state.peer->label);
    }
    return {};
  }

  if (!state.inPeerSection) {
    if (key == "private_key") {
      auto privateKey = KeyFromHex(value);
      if (!privateKey) return UapiFail(EINVAL, "failed to set private_key: not 64 hex digits");
      SetPrivateKey(*privateKey);
      crypto::Wipe(*privateKey);
      return {};
    }
    if (key == "listen_port") {
      const auto port = ParseDecimal<std::uint16_t>(value);
      if (!port) return UapiFail(EINVAL, "failed to parse listen_port: " + std::string(value));
      if (*port != listenPort_ || (up_ && *port != 0 && *port != boundPort_)) state.portChanged = true;
      listenPort_ = *port;
      return {};
    }
    if (key == "fwmark") {
      const auto mark = ParseDecimal<std::uint32_t>(value);
      if (!mark) return UapiFail(EINVAL, "invalid fwmark: " + std::string(value));
      fwmark_ = *mark;
      if (up_) {
        if (auto marked = bind_->SetMark(fwmark_); !marked) {
          return UapiFail(EADDRINUSE, "failed to update fwmark: " + marked.error().Message());
        }
      }
      return {};
    }
    if (key == "replace_peers") {
      if (value != "true") return UapiFail(EINVAL, "failed to set replace_peers, invalid value: " + std::string(value));
      log_.Verbosef("Removing all peers");
      while (!peers_.empty()) RemovePeer(peers_.begin()->first);
      return {};
    }
    return UapiFail(EINVAL, "invalid UAPI device key: " + std::string(key));
  }

  // Peer keys. Values are checked even in an ignored section.
  Peer* peer = state.peer;
  if (key == "update_only") {
    if (value != "true") return UapiFail(EINVAL, "failed to set update only, invalid value: " + std::string(value));
    if (peer != nullptr && state.peerCreated) {
      RemovePeer(peer->keys.remoteStatic);
      state.peer = nullptr;
    }
    return {};
  }
  if (key == "remove") {
    if (value != "true") return UapiFail(EINVAL, "failed to set remove, invalid value: " + std::string(value));
    if (peer != nullptr) RemovePeer(peer->keys.remoteStatic);
    state.peer = nullptr;
    return {};
  }
  if (key == "preshared_key") {
    auto psk = KeyFromHex(value);
    if (!psk) return UapiFail(EINVAL, "failed to set preshared_key: not 64 hex digits");
    if (peer != nullptr) {
      std::lock_guard lock(peer->mutex);
      peer->keys.presharedKey = *psk;
    }
    crypto::Wipe(*psk);
    return {};
  }
  if (key == "endpoint") {
    const auto endpoint = Endpoint::Parse(value);
    if (!endpoint) return UapiFail(EINVAL, "failed to set endpoint: " + std::string(value));
    if (peer != nullptr) {
      std::lock_guard lock(peer->mutex);
      peer->endpoint = *endpoint;
    }
    return {};
  }
  if (key == "persistent_keepalive_interval") {
    const auto seconds = ParseDecimal<std::uint16_t>(value);
    if (!seconds) return UapiFail(EINVAL, "failed to set persistent keepalive interval: " + std::string(value));
    if (peer != nullptr) {
      std::lock_guard lock(peer->mutex);
      state.keepaliveTurnedOn = peer->persistentKeepaliveSeconds == 0 && *seconds != 0;
      peer->persistentKeepaliveSeconds = *seconds;
      peer->timers.SetPersistentKeepalive(std::chrono::seconds(*seconds));
    }
    return {};
  }
  if (key == "replace_allowed_ips") {
    if (value != "true") return UapiFail(EINVAL, "failed to replace allowedips, invalid value: " + std::string(value));
    if (peer != nullptr) allowedIps_.RemoveValue(peer);
    return {};
  }
  if (key == "allowed_ip") {
    const auto prefix = IpPrefix::Parse(value);
    if (!prefix) return UapiFail(EINVAL, "failed to set allowed ip: " + std::string(value));
    if (peer != nullptr) allowedIps_.Insert(*prefix, peer);
    return {};
  }
  if (key == "protocol_version") {
    if (value != "1") return UapiFail(EINVAL, "invalid protocol version: " + std::string(value));
    return {};
  }
  return UapiFail(EINVAL, "invalid UAPI peer key: " + std::string(key));
}

UapiResult Device::FinishPeer(UapiSetState& state) {
  if (state.peer != nullptr) state.startedPeers.emplace_back(state.peer->keys.remoteStatic, state.keepaliveTurnedOn);
  state.peer = nullptr;
  state.peerCreated = false;
  state.keepaliveTurnedOn = false;
  return {};
}

UapiResult Device::UapiGet(std::string& out) {
  std::lock_guard op(opMutex_);
  if (closed_) return UapiFail(EIO, "device closed");
  const crypto::SecretString text = GetText();
  crypto::Wipe(out);
  out.assign(text.data(), text.size());
  return {};
}

// The text holds the private and preshared keys: it is built in a buffer that wipes what it lets go.
crypto::SecretString Device::GetText() {
  std::shared_lock config(configLock_);
  crypto::SecretString out;
  out.reserve(128 + peers_.size() * 512);
  const auto line = [&out](std::string_view key, const auto& value) {
    out.append(key).push_back('=');
    if constexpr (std::is_convertible_v<decltype(value), std::string_view>) out.append(value);
    else out.append(std::to_string(value));
    out.push_back('\n');
  };
  const auto keyLine = [&out](std::string_view key, const Key& value) {
    out.append(key).push_back('=');
    base::AppendHex(out, value);
    out.push_back('\n');
  };
  if (hasPrivateKey_) keyLine("private_key", identity_.privateKey);
  const std::uint16_t port = boundPort_ != 0 ? boundPort_ : listenPort_;
  if (port != 0) line("listen_port", port);
  if (fwmark_ != 0) line("fwmark", fwmark_);
  for (const auto& [key, peer] : peers_) {
    std::lock_guard lock(peer->mutex);
    keyLine("public_key", key);
    keyLine("preshared_key", peer->keys.presharedKey);
    line("protocol_version", "1");
    if (peer->endpoint) line("endpoint", peer->endpoint->ToString());
    std::int64_t sec = 0;
    std::int64_t nsec = 0;
    if (peer->lastHandshake) {
      const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(peer->lastHandshake->time_since_epoch());
      sec = since.count() / 1'000'000'000;
      nsec = since.count() % 1'000'000'000;
    }
    line("last_handshake_time_sec", sec);
    line("last_handshake_time_nsec", nsec);
    line("tx_bytes", peer->txBytes.load(std::memory_order_relaxed));
    line("rx_bytes", peer->rxBytes.load(std::memory_order_relaxed));
    line("persistent_keepalive_interval", peer->persistentKeepaliveSeconds);
    for (const IpPrefix& prefix : allowedIps_.PrefixesOf(peer.get())) line("allowed_ip", prefix.ToString());
  }
  return out;
}

}  // namespace wg
