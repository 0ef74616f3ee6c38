#!/bin/sh
# The time the peer check adds to a connect: orvo-service of a build without the check and of one
# with it (ORVO_PEER_CHECK, peer_bench among its client programs), each in network and mount
# namespaces of its own, N WebSocket connects each, the medians compared.
#   bench/peer/run.sh BUILD_WITHOUT BUILD_WITH [N]
set -eu
without=$(cd "${1:?build without the check}" && pwd)
with=$(cd "${2:?build with the check}" && pwd)
n=${3:-1000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
measure() {
  unshare -n -m sh -eu -c '
    work=$1 build=$2 n=$3
    ip link set lo up
    mount -t tmpfs tmpfs "$work"
    cp "$build/src/main/orvo-service" "$work/"
    cd "$work"
    ./orvo-service run 2>/dev/null &
    pid=$!
    trap "kill $pid" EXIT
    i=0
    while ! grep -q "WebSocket server running" logs/*.log 2>/dev/null; do
      i=$((i + 1)); [ $i -lt 100 ] || { echo "service did not start" >&2; exit 1; }
      sleep 0.1
    done
    sleep 0.5
    "$build/bench/peer/peer_bench" "$n"
    refused=$(grep -c "peer check refused" logs/*.log || true)
    [ "$refused" = 0 ] || { echo "$refused connects refused" >&2; exit 1; }
  ' sh "$work" "$1" "$n"
}
printf 'without the check: '; out1=$(measure "$without"); echo "$out1"
printf 'with the check:    '; out2=$(measure "$with"); echo "$out2"
median() { sed -E 's/.*median ([0-9]+) us.*/\1/'; }
echo "added per connect (median): $(( $(echo "$out2" | median) - $(echo "$out1" | median) )) us"
