#include "platform/wg/Device.h"

#include <random>
#include <span>

#include "platform/crypto/ConstantTime.h"
#include "platform/crypto/Random.h"
#include "platform/crypto/X25519.h"
#include "platform/wg/InPlaceStream.h"
#include "platform/wg/UapiSocket.h"

namespace wg {
namespace {

std::function<Duration()> RandomJitter(Duration max) {
  std::uint8_t seed[8];
  crypto::SecureRandom(seed);
  auto engine = std::make_shared<std::mt19937_64>(LoadLe64(seed));
  auto mutex = std::make_shared<std::mutex>();
  return [engine, mutex, max] {
    std::lock_guard lock(*mutex);
    std::uniform_int_distribution<Duration::rep> pick(0, max.count());
    return Duration(pick(*engine));
  };
}

}  // namespace

Device::Device(std::unique_ptr<Tun> tun, std::unique_ptr<Bind> bind, Logger logger, DeviceOptions options)
    : tun_(std::move(tun)),
      bind_(std::move(bind)),
      log_(std::move(logger)),
      options_(std::move(options)),
      cookieChecker_(options_.timing.cookieRefreshTime) {
  if (!options_.jitter) options_.jitter = RandomJitter(options_.timing.rekeyTimeoutJitterMax);
}

base::Result<std::unique_ptr<Device>> Device::Create(std::unique_ptr<Tun> tun, std::unique_ptr<Bind> bind,
                                                     Logger logger, DeviceOptions options) {
  std::unique_ptr<Device> device(new Device(std::move(tun), std::move(bind), std::move(logger), std::move(options)));
  if (!device->options_.uapiDirectory.empty()) {
    auto socket = UapiSocket::Listen(device->options_.uapiDirectory, device->Name(), *device);
    if (!socket) {
      device->tun_->Close();
      return base::Fail(base::Error::Wrap("failed to serve the UAPI socket: ", socket.error()));
    }
    device->uapiSocket_ = std::move(*socket);
  }
  device->tunReader_ = std::thread([d = device.get()] { d->RunTunReader(); });
  device->handshakeThread_ = std::thread([d = device.get()] { d->RunHandshakeThread(); });
  device->log_.Verbosef("Device started on {}", device->Name());
  return device;
}

Device::~Device() { Close(); }

base::Result<void> Device::Up() {
  std::lock_guard op(opMutex_);
  return UpLocked();
}

base::Result<void> Device::Down() {
  std::lock_guard op(opMutex_);
  if (closed_) return base::Fail("device closed");
  DownLocked();
  return {};
}

void Device::Close() {
  {
    std::lock_guard op(opMutex_);
    if (closed_) return;
    closed_ = true;
  }
  log_.Verbosef("Device closing");
  // The socket's thread may be waiting for an operation: stop it before taking the operations' lock.
  if (uapiSocket_) uapiSocket_->Close();
  std::lock_guard op(opMutex_);
  DownLocked();
  tun_->Close();
  {
    std::lock_guard lock(queueMutex_);
    stopping_ = true;
  }
  queueChanged_.notify_all();
  if (tunReader_.joinable()) tunReader_.join();
  if (handshakeThread_.joinable()) handshakeThread_.join();
  {
    std::unique_lock config(configLock_);
    for (auto& [key, peer] : peers_) allowedIps_.RemoveValue(peer.get());
    peers_.clear();
    crypto::Wipe(identity_.privateKey);
  }
  uapiSocket_.reset();
  log_.Verbosef("Device closed");
}

base::Result<void> Device::UpLocked() {
  if (closed_) return base::Fail("device closed");
  if (up_) return {};
  log_.Verbosef("Interface up requested");
  if (auto opened = OpenBind(); !opened) {
    log_.Errorf("Unable to bring up the device: {}", opened.error().Message());
    return opened;
  }
  up_ = true;
  std::shared_lock config(configLock_);
  const TimePoint now = options_.now();
  for (auto& [key, peer] : peers_) {
    StartPeer(*peer);
    if (peer->persistentKeepaliveSeconds > 0) SendKeepalive(*peer, now);
  }
  log_.Verbosef("Interface up");
  return {};
}

// Up stays up while the bind is closed after a failed port change: down still stops every peer.
void Device::DownLocked() {
  if (!up_) return;
  log_.Verbosef("Interface down requested");
  up_ = false;
  CloseBind();
  std::shared_lock config(configLock_);
  for (auto& [key, peer] : peers_) {
    std::lock_guard lock(peer->mutex);
    peer->running = false;
    peer->timers.Stop();
    peer->ZeroAndFlush();
  }
  log_.Verbosef("Interface down");
}

base::Result<void> Device::OpenBind() {
  {
    std::unique_lock config(configLock_);
    auto port = bind_->Open(listenPort_);
    if (!port) return base::Fail(port.error());
    boundPort_ = *port;
    if (fwmark_ != 0) {
      if (auto marked = bind_->SetMark(fwmark_); !marked) log_.Errorf("Unable to set the firewall mark: {}", marked.error().Message());
    }
  }
  receiver_ = std::thread([this] { RunReceiver(); });
  log_.Verbosef("UDP bind has been updated (port {})", boundPort_);
  return {};
}

void Device::CloseBind() {
  {
    std::unique_lock config(configLock_);
    bind_->Close();
    boundPort_ = 0;
  }
  // The receiver may wait for the configuration lock with datagrams in hand: join it unlocked.
  if (receiver_.joinable()) receiver_.join();
}

void Device::StartPeer(Peer& peer) {
  std::lock_guard lock(peer.mutex);
  if (peer.running) return;
  peer.running = true;
  peer.timers.SetPersistentKeepalive(std::chrono::seconds(peer.persistentKeepaliveSeconds));
  peer.handshake.lastSentHandshake = options_.now() - options_.timing.rekeyTimeout - 1s;
}

Peer* Device::FindPeer(const Key& publicKey) {
  auto it = peers_.find(publicKey);
  return it == peers_.end() ? nullptr : it->second.get();
}

void Device::RemovePeer(const Key& publicKey) {
  auto it = peers_.find(publicKey);
  if (it == peers_.end()) return;
  log_.Verbosef("{} - Removing peer", it->second->label);
  allowedIps_.RemoveValue(it->second.get());
  peers_.erase(it);
}

void Device::SetPrivateKey(const Key& privateKey) {
  Key clamped = privateKey;
  const bool zero = crypto::IsAllZero(clamped);
  if (!zero) {
    clamped[0] &= 248;
    clamped[31] = static_cast<std::uint8_t>((clamped[31] & 127) | 64);
  }
  if (hasPrivateKey_ == !zero && crypto::ConstantTimeEqual(clamped, identity_.privateKey)) {
    crypto::Wipe(clamped);
    return;
  }
  const Key publicKey = zero ? Key{} : crypto::X25519PublicKey(clamped);
  // A peer with the device's own public key cannot be talked to.
  if (!zero) RemovePeer(publicKey);
  identity_.privateKey = clamped;
  identity_.publicKey = publicKey;
  hasPrivateKey_ = !zero;
  crypto::Wipe(clamped);
  cookieChecker_.SetPublicKey(publicKey);
  const TimePoint now = options_.now();
  for (auto& [key, peer] : peers_) {
    std::lock_guard lock(peer->mutex);
    peer->keys.Precompute(identity_);
    if (!hasPrivateKey_) peer->keys.staticStaticValid = false;
    peer->ExpireSessions(now, options_.timing);
  }
}

base::Result<void> Device::IpcSet(std::string_view text) {
  InPlaceStream in(text);
  return IpcSet(in);
}

base::Result<void> Device::IpcSet(std::istream& in) {
  auto result = UapiSet(in);
  if (!result) return base::Fail(result.error().message);
  return {};
}

base::Result<std::string> Device::IpcGet() {
  std::string text;
  auto result = UapiGet(text);
  if (!result) return base::Fail(result.error().message);
  return text;
}

}  // namespace wg
