#include "wireguard/PeerRemoval.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/Channel.h"
#include "platform/base/Log.h"
#include "wireguard/RemovePeerRequest.h"
#include "wireguard/utils/Settings.h"

namespace wireguard {
namespace {

constexpr std::chrono::seconds kPeerRemovalWait{5};

struct Answer {
  base::Result<std::string> message;
  int status = 0;
};

// The key's first characters: enough to tell peers apart in a log, and a public key anyway.
std::string KeyLabel(const std::string& publicKey) { return publicKey.substr(0, 8) + "…"; }

}  // namespace

RemovalOutcome JudgeRemoval(int status) {
  if (status >= 200 && status < 300) return RemovalOutcome::kRemoved;
  if (status == 404) return RemovalOutcome::kUnknownPeer;
  if (status == 408 || status == 429) return RemovalOutcome::kNoAnswer;
  if (status >= 400 && status < 500) return RemovalOutcome::kRefused;
  return RemovalOutcome::kNoAnswer;
}

RemovalOutcome RemovePeerWaiting(const utils::PendingRemoval& peer, const RemovalLogTexts& texts) {
  // The queue has room for the one answer, so the task never blocks, even when nobody waits any more.
  auto answered = std::make_shared<base::Channel<Answer>>(1);
  std::thread([peer, texts, answered] {
    Answer answer{.message = base::Fail("no answer")};
    answer.message = RemovePeerRequest(peer.publicKey, peer.peerService, peer.podName, peer.uid, peer.jwtToken,
                                       &answer.status);
    if (!answer.message) base::Log(texts.error + answer.message.error().Message());
    else base::Log(texts.response + *answer.message);
    answered->Put(std::move(answer));
  }).detach();
  const auto answer = answered->TakeUntil(std::chrono::steady_clock::now() + kPeerRemovalWait);
  if (!answer) {
    base::Log("Timeout reached while waiting for peer removal response, continuing...");
    return RemovalOutcome::kNoAnswer;
  }
  if (!answer->message) {
    base::Log("Timeout waiting for peer removal response, continuing...");
  } else {
    base::Logf("Peer removed successfully: {}", *answer->message);
  }
  const RemovalOutcome outcome = JudgeRemoval(answer->status);
  if (outcome == RemovalOutcome::kRefused) {
    base::Logf("The server refused the removal of peer {} (HTTP status {}): not tried again",
               KeyLabel(peer.publicKey), answer->status);
  } else if (outcome == RemovalOutcome::kNoAnswer && answer->status != 0) {
    base::Logf("The server could not remove peer {} now (HTTP status {}): tried again later",
               KeyLabel(peer.publicKey), answer->status);
  }
  return outcome;
}

std::optional<utils::PendingRemoval> RemovalOf(const utils::ConnectionRecord& connection) {
  if (connection.publicKey.empty() || connection.peerService.empty()) return std::nullopt;
  return utils::PendingRemoval{.peerService = connection.peerService, .publicKey = connection.publicKey,
                               .podName = connection.podName, .uid = connection.uid,
                               .jwtToken = connection.jwtToken};
}

utils::PendingRemoval RemovalFromSettings(const std::string& peerService, const std::string& publicKey,
                                          const std::string& podName) {
  std::lock_guard lock(utils::SettingsMutex);
  return {.peerService = peerService, .publicKey = publicKey, .podName = podName, .uid = utils::WGServerConfig.UID,
          .jwtToken = utils::WGServerConfig.JWTToken};
}

base::Result<void> RecordPendingRemoval(const utils::PendingRemoval& removal) {
  return utils::ChangeHostState([&](utils::HostState& state) {
    auto& pending = state.pendingRemovals;
    const bool known = std::any_of(pending.begin(), pending.end(), [&](const auto& p) {
      return p.publicKey == removal.publicKey && p.peerService == removal.peerService;
    });
    if (!known) pending.push_back(removal);
    if (state.connection && state.connection->publicKey == removal.publicKey) state.connection->publicKey.clear();
  });
}

bool TryPendingRemovals(const RemovalLogTexts& texts) {
  auto state = utils::LoadHostState();
  if (!state) {
    base::Logf("host state not read: {}", state.error().Message());
    return false;
  }
  std::vector<utils::PendingRemoval> settled;
  for (const auto& removal : state->pendingRemovals) {
    if (RemovePeerWaiting(removal, texts) != RemovalOutcome::kNoAnswer) settled.push_back(removal);
  }
  if (settled.empty()) return state->pendingRemovals.empty();
  bool left = false;
  auto dropped = utils::ChangeHostState([&](utils::HostState& s) {
    std::erase_if(s.pendingRemovals,
                  [&](const auto& p) { return std::find(settled.begin(), settled.end(), p) != settled.end(); });
    left = !s.pendingRemovals.empty();
  });
  if (!dropped) {
    base::Logf("host state not updated: {}", dropped.error().Message());
    return false;
  }
  return !left;
}

DeferredRemoval::DeferredRemoval(std::optional<utils::PendingRemoval> removal) : removal_(std::move(removal)) {
  if (!removal_) return;
  auto pending = RecordPendingRemoval(*removal_);
  if (!pending) base::Logf("host state not updated: {}", pending.error().Message());
  recorded_ = pending.has_value();
}

void DeferredRemoval::Try(const RemovalLogTexts& texts) const {
  if (removal_ && !recorded_) (void)RemovePeerWaiting(*removal_, texts);
  else (void)TryPendingRemovals(texts);
}

}  // namespace wireguard
