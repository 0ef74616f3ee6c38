/*
 * Tests a Keypair without a network: two mirrored ends seal and open a packet in place in one
 * shared buffer, and counters are reserved up to their limit and after a stop.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/wg/Keypair.h"
#include "platform/wg/Messages.h"

namespace wg {
namespace {

// Gives matching halves: the initiator's send key is the other end's receive key, and local index
// 10 at one end is remote index 20's counterpart at the other.
SessionKeys Keys(bool initiator) {
  SessionKeys k;
  k.send.fill(initiator ? 1 : 2);
  k.receive.fill(initiator ? 2 : 1);
  k.isInitiator = initiator;
  k.localIndex = initiator ? 10 : 20;
  k.remoteIndex = initiator ? 20 : 10;
  return k;
}

TEST(Keypair, SealedPacketsOpenOnTheOtherSide) {
  Keypair a(Keys(true), TimePoint{});
  Keypair b(Keys(false), TimePoint{});
  std::vector<std::uint8_t> buffer(kTransportOverhead + 48);
  // The plaintext goes behind the header, where Seal encrypts it in place.
  for (std::size_t i = 0; i < 48; ++i) buffer[kTransportHeaderSize + i] = static_cast<std::uint8_t>(i);
  const std::size_t size = a.Seal(7, buffer.data(), 48);
  ASSERT_EQ(size, buffer.size());
  EXPECT_EQ(LoadLe32(buffer.data()), kMessageTransport);
  EXPECT_EQ(LoadLe32(buffer.data() + kTransportReceiverOffset), 20u) << "addressed to b's index";
  EXPECT_EQ(LoadLe64(buffer.data() + kTransportCounterOffset), 7u);
  EXPECT_NE(buffer[kTransportHeaderSize + 1], 1) << "encrypted";

  ASSERT_TRUE(b.Open(buffer));
  for (std::size_t i = 0; i < 48; ++i) EXPECT_EQ(buffer[kTransportHeaderSize + i], i);

  a.Seal(8, buffer.data(), 48);
  // Counter 8 becomes 9.
  buffer[kTransportCounterOffset] ^= 1;  // the counter is the nonce: a changed one does not open
  EXPECT_FALSE(b.Open(buffer));
  EXPECT_FALSE(a.Open(buffer)) << "a's receive key is not its send key";
}

TEST(Keypair, CountersRunOutAtTheLimit) {
  Keypair k(Keys(true), TimePoint{});
  // Returns the first counter of the reserved run: 3 take 0 to 2, then 7 take 3 to 9, which uses
  // up the limit of 10 exactly.
  EXPECT_EQ(k.ReserveCounters(3, 10), 0u);
  EXPECT_EQ(k.ReserveCounters(7, 10), 3u);
  EXPECT_FALSE(k.ReserveCounters(1, 10).has_value());
  EXPECT_EQ(k.SentCount(), 10u);

  Keypair stopped(Keys(true), TimePoint{});
  stopped.StopSending();
  // Nothing has been sent yet, so the refusal comes from the stop and not from the limit.
  EXPECT_FALSE(stopped.ReserveCounters(1, kRejectAfterMessages).has_value());
  EXPECT_FALSE(stopped.ReserveCounters(1, kRejectAfterMessages).has_value()) << "stays stopped";
}

}  // namespace
}  // namespace wg
