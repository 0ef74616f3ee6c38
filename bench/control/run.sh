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
  work=$1 build=$2 connections=$3
  shift 3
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
  "$build/bench/control/control_bench" $pid churn "$connections"
  for bytes in "$@"; do
    "$build/bench/control/control_bench" $pid set-servers "$bytes"
  done
' sh "$work" "$build" "$connections" "$@"
