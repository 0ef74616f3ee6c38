#!/bin/sh
# The time the peer check adds to a connect: orvo-service built without the check and with it
# (ORVO_PEER_CHECK, peer_bench among its client programs), each run in network and mount namespaces
# of its own, N WebSocket connects to each, the medians compared.
#   bench/peer/run.sh SERVICE_WITHOUT SERVICE_WITH PEER_BENCH [N]
set -eu
here=$(dirname "$0")
without=$(realpath "${1:?orvo-service without the check}")
with=$(realpath "${2:?orvo-service with the check}")
client=$(realpath "${3:?peer_bench of the build with the check}")
n=${4:-1000}
measure() {
  "$here/../lib/with-service.sh" "$1" sh -eu -c '
    "$1" "$2"
    refused=$(grep -c "peer check refused" logs/*.log || true)
    [ "$refused" = 0 ] || { echo "$refused connects refused" >&2; exit 1; }
  ' sh "$client" "$n"
}
out1=$(measure "$without")
echo "without the check: $out1"
out2=$(measure "$with")
echo "with the check:    $out2"
median() { sed -E 's/.*median ([0-9]+) us.*/\1/'; }
echo "added per connect (median): $(($(echo "$out2" | median) - $(echo "$out1" | median))) us"
