#include "wireguard/ServiceStop.h"

#include <atomic>

namespace wireguard {
namespace {

std::atomic<bool> stopping{false};

}  // namespace

void RequestServiceStop() { stopping.store(true); }

bool ServiceStopRequested() { return stopping.load(); }

}  // namespace wireguard
