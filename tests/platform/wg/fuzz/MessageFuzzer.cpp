// libFuzzer target: every kind of datagram a device receives, through the checks and the
// decryption the receive path and the handshake thread apply to it.
#include <cstring>
#include <vector>

#include "platform/crypto/X25519.h"
#include "platform/wg/Cookie.h"
#include "platform/wg/Keypair.h"
#include "platform/wg/Messages.h"
#include "platform/wg/Noise.h"
#include "platform/wg/Packet.h"

namespace {

using namespace wg;
using namespace std::chrono_literals;

// Feeds one input twice: as a datagram from the network, then as the plain IP packet that
// decryption would yield. The receiver's keys, pending initiation and session are made once and
// serve all inputs, so state such as the replay window carries over between runs. ClassifyDatagram
// chooses the branch, and the fixed offsets and ReadMessage are used on datagrams it has assigned
// to a type. MAC results are dropped, so a wrong MAC does not keep an input from the decryption
// behind it.
struct Receiver {
  StaticIdentity self;
  NoisePeerKeys peer;
  Handshake ourInitiation;  // waiting for a response
  CookieChecker checker{120s};
  CookieGenerator generator{120s};
  std::unique_ptr<Keypair> session;
  Endpoint source = *Endpoint::Parse("192.0.2.9:51820");

  Receiver() {
    const auto mine = crypto::GenerateX25519KeyPair();
    self = StaticIdentity{mine.privateKey, mine.publicKey};
    peer.remoteStatic = crypto::GenerateX25519KeyPair().publicKey;
    // Needs both self and remoteStatic, so it follows their assignment.
    peer.Precompute(self);
    checker.SetPublicKey(self.publicKey);
    generator.SetPeerPublicKey(peer.remoteStatic);
    auto init = CreateInitiation(self, peer, ourInitiation, 1, Tai64nOf(std::chrono::system_clock::now()));
    // A cookie reply is bound to the first MAC of the message it answers, so one message must be
    // given its MACs before ConsumeReply can get past that point.
    generator.AddMacs({reinterpret_cast<std::uint8_t*>(&*init), sizeof *init}, TimePoint{});
    SessionKeys keys;
    keys.send.fill(3);
    keys.receive.fill(4);
    keys.localIndex = 2;
    keys.remoteIndex = 3;
    session = std::make_unique<Keypair>(std::move(keys), TimePoint{});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Receiver r;
  // A copy, because decryption writes to its buffer and libFuzzer's input must stay unchanged.
  std::vector<std::uint8_t> datagram(data, data + size);
  // A fixed time, so that an input does not behave differently with the clock.
  const TimePoint now{};
  switch (ClassifyDatagram(datagram)) {
    case kMessageInitiation: {
      (void)r.checker.CheckMac1(datagram);
      (void)r.checker.CheckMac2(datagram, r.source, now);
      (void)r.checker.CreateReply(datagram, LoadLe32(datagram.data() + 4), r.source, now);
      const auto msg = ReadMessage<MessageInitiation>(datagram);
      if (auto start = DecryptInitiationStatic(r.self, msg)) {
        if (auto consumed = FinishInitiation(*start, r.peer, msg)) {
          Handshake state;
          (void)AcceptInitiation(state, *consumed, now, 50ms);
        }
      }
      break;
    }
    case kMessageResponse: {
      (void)r.checker.CheckMac1(datagram);
      (void)ConsumeResponse(r.self, r.peer, r.ourInitiation, ReadMessage<MessageResponse>(datagram));
      break;
    }
    case kMessageCookieReply:
      (void)r.generator.ConsumeReply(ReadMessage<MessageCookieReply>(datagram), now);
      break;
    case kMessageTransport:
      // The counter enters the replay window after the packet has been authenticated, so forged
      // counters cannot move it.
      if (r.session->Open(datagram)) {
        (void)r.session->Replay().Accept(LoadLe64(datagram.data() + kTransportCounterOffset), kRejectAfterMessages);
      }
      break;
    default:
      break;
  }
  // The same bytes as a decrypted packet on its way to the TUN device.
  (void)DeclaredIpLength(datagram);
  (void)SourceAddress(datagram);
  (void)DestinationAddress(datagram);
  (void)UdpPortsOf(datagram);
  return 0;
}
