#pragma once
// A userspace WireGuard device over a TUN device and a UDP bind. Configured through the
// cross-platform UAPI text ("set" and "get"), brought up and down, closed. Four threads: the
// TUN reader (send path), the UDP receiver (receive path), the handshake thread (handshake
// messages and timers) and the UAPI socket server.
#include <condition_variable>
#include <deque>
#include <functional>
#include <istream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/Error.h"
#include "platform/crypto/SecretBytes.h"
#include "platform/wg/AllowedIps.h"
#include "platform/wg/Bind.h"
#include "platform/wg/Constants.h"
#include "platform/wg/Cookie.h"
#include "platform/wg/IndexTable.h"
#include "platform/wg/Logger.h"
#include "platform/wg/Noise.h"
#include "platform/wg/Peer.h"
#include "platform/wg/RateLimiter.h"
#include "platform/wg/RwLock.h"
#include "platform/wg/Tun.h"
#include "platform/wg/Uapi.h"

namespace wg {

class UapiSocket;

struct DeviceOptions {
  Timing timing;
  std::function<TimePoint()> now = [] { return SteadyClock::now(); };
  std::function<std::chrono::system_clock::time_point()> wallNow = [] { return std::chrono::system_clock::now(); };
  // The random extra delay of handshake timeouts; by default up to timing.rekeyTimeoutJitterMax.
  std::function<Duration()> jitter;
  // How long the TUN reader waits without a packet before it gives its buffers' memory back.
  std::chrono::milliseconds idleRelease{5000};
  // Where the UAPI socket <interface>.sock is served; empty: not served.
  std::string uapiDirectory = "/var/run/wireguard";
};

class Device {
 public:
  static base::Result<std::unique_ptr<Device>> Create(std::unique_ptr<Tun> tun, std::unique_ptr<Bind> bind,
                                                      Logger logger, DeviceOptions options = {});
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Applies a UAPI "set" body (the key=value lines after "set=1"); an end without a line
  // feed or an empty line is fine. Stops at the first bad line; earlier lines stay applied.
  base::Result<void> IpcSet(std::string_view text);
  base::Result<void> IpcSet(std::istream& in);
  // The UAPI "get" body: key=value lines, each ending in a line feed. It holds the keys: the
  // caller wipes it (crypto::Wipe) when done with it.
  base::Result<std::string> IpcGet();
  base::Result<void> Up();
  base::Result<void> Down();
  // Down, then the TUN device and the UAPI socket go. Idempotent.
  void Close();

  const std::string& Name() const { return tun_->Name(); }
  // The UAPI operations with the error numbers the socket protocol replies with.
  UapiResult UapiSet(std::istream& in);
  UapiResult UapiGet(std::string& out);

 private:
  Device(std::unique_ptr<Tun> tun, std::unique_ptr<Bind> bind, Logger logger, DeviceOptions options);

  struct QueuedHandshake {
    std::vector<std::uint8_t> message;
    Endpoint source;
  };

  // Lifecycle (Device.cpp).
  base::Result<void> UpLocked();
  void DownLocked();
  base::Result<void> OpenBind();
  void CloseBind();
  void StartPeer(Peer& peer);
  Peer* FindPeer(const Key& publicKey);
  void RemovePeer(const Key& publicKey);
  void SetPrivateKey(const Key& privateKey);

  // Send path (Send.cpp).
  void RunTunReader();
  void RouteFromTun(std::span<PacketBuffer> packets, TimePoint now);
  bool IsOwnTunnelTraffic(std::span<const std::uint8_t> packet) const;
  void SendData(Peer& peer, std::span<PacketBuffer*> packets, TimePoint now);
  void SealInPlace(Keypair& keypair, std::uint64_t firstCounter, std::span<PacketBuffer*> packets,
                   std::vector<std::span<const std::uint8_t>>& datagrams) const;
  void SendStaged(Peer& peer, TimePoint now);
  void SendKeepalive(Peer& peer, TimePoint now);
  void SendSealed(Peer& peer, const Endpoint& to, std::span<const std::span<const std::uint8_t>> datagrams);
  void WantHandshake(Peer& peer);

  // Receive path (Receive.cpp).
  void RunReceiver();
  void ReceiveBatch(std::span<ReceivedDatagram> datagrams, TimePoint now);
  void QueueHandshakeMessage(std::span<const std::uint8_t> message, const Endpoint& source);

  // Handshakes and timers (Handshakes.cpp).
  void RunHandshakeThread();
  void HandleHandshakeMessage(const QueuedHandshake& queued, TimePoint now, bool underLoad);
  void HandleInitiation(const QueuedHandshake& queued, TimePoint now);
  void HandleResponse(const QueuedHandshake& queued, TimePoint now);
  void HandleCookieReply(const QueuedHandshake& queued, TimePoint now);
  void SendHandshakeInitiation(Peer& peer, bool isRetry, TimePoint now);
  void TickPeer(Peer& peer, TimePoint now);
  bool UnderLoad(TimePoint now, std::size_t queued);
  void WakeHandshakeThread();
  // A packet thread armed a timer of peer (whose lock it holds): wake the handshake thread if
  // that timer is due before the thread planned to look again.
  void WakeForTimers(const Peer& peer);

  // UAPI (Uapi.cpp).
  UapiResult ApplySetLine(UapiSetState& state, std::string_view key, std::string_view value);
  UapiResult FinishPeer(UapiSetState& state);
  crypto::SecretString GetText();

  std::unique_ptr<Tun> tun_;
  std::unique_ptr<Bind> bind_;
  Logger log_;
  DeviceOptions options_;

  // Serialises the operations (set, get, up, down, close) against each other.
  std::mutex opMutex_;
  // Held shared by the packet and handshake threads while they work, exclusively by changes
  // of configuration and of the bind.
  mutable RwLock configLock_;
  StaticIdentity identity_;
  bool hasPrivateKey_ = false;
  std::uint16_t listenPort_ = 0;  // configured; 0 for any
  std::uint16_t boundPort_ = 0;   // bound while up
  std::uint32_t fwmark_ = 0;
  IndexTable indices_;  // before peers_, whose destructors remove their indices
  std::map<Key, std::unique_ptr<Peer>> peers_;
  AllowedIps<Peer> allowedIps_;
  CookieChecker cookieChecker_;

  std::atomic<bool> up_{false};
  std::atomic<bool> closed_{false};

  // The handshake thread's queue and wake-up.
  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<QueuedHandshake> handshakeQueue_;
  bool handshakeWake_ = false;
  // When the handshake thread looks at the timers next; until it first did, any timer wakes it.
  std::atomic<Duration::rep> nextWake_{std::numeric_limits<Duration::rep>::max()};
  bool stopping_ = false;
  RateLimiter rateLimiter_;                 // handshake thread only
  std::optional<TimePoint> underLoadUntil_;  // handshake thread only

  std::thread tunReader_;
  std::thread receiver_;
  std::thread handshakeThread_;
  std::unique_ptr<UapiSocket> uapiSocket_;
};

}  // namespace wg
