#!/bin/sh
# Runs orvo-service in network and mount namespaces of its own (port 9098 and its files stay
# private) and measures its control channel with control_bench.
#   bench/control/run.sh BUILD_DIR [CONNECTIONS] [SET_SERVERS_BYTES...]
set -eu
build=$(cd "${1:?build directory}" && pwd)
connections=${2:-1000}
shift 2 2>/dev/null || shift $#
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unshare -n -m sh -eu -c '
  ip link set lo up
  mount -t tmpfs tmpfs "$1"
  cp "$2/src/main/orvo-service" "$1/"
  cd "$1"
  ./orvo-service run 2>/dev/null &
  pid=$!
  i=0
  while ! grep -q "WebSocket server running" logs/*.log 2>/dev/null; do
    i=$((i + 1)); [ $i -lt 100 ] || { echo "service did not start" >&2; kill $pid; exit 1; }
    sleep 0.1
  done
  sleep 0.5
  "$2/bench/control/control_bench" $pid churn "$3"
  shift 3
  for bytes in "$@"; do
    "$2/bench/control/control_bench" $pid set-servers "$bytes"
  done
  kill $pid
' sh "$work" "$build" "$connections" "$@"
