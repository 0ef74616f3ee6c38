#pragma once
// The service process is stopping (launchd's SIGTERM: a shutdown, a restart, stop-service): a
// connect under way ends at its next step, none begins, and the stop disconnects.
namespace wireguard {

void RequestServiceStop();
bool ServiceStopRequested();

}  // namespace wireguard
