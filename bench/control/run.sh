#!/bin/sh
# Runs orvo-service in network and mount namespaces of its own (port 9098 and its files stay
# private) and measures its control channel with control_bench.
#   bench/control/run.sh BUILD_DIR [CONNECTIONS] [SET_SERVERS_BYTES...]
set -eu
build=$(cd "${1:?build directory}" && pwd)
connections=${2:-1000}
shift 2 2>/dev/null || shift $#
exec "$(dirname "$0")/../lib/with-service.sh" "$build/src/main/orvo-service" sh -eu -c '
  bench=$1 connections=$2
  shift 2
  "$bench" "$SERVICE_PID" churn "$connections"
  for bytes in "$@"; do
    "$bench" "$SERVICE_PID" set-servers "$bytes"
  done
' sh "$build/bench/control/control_bench" "$connections" "$@"
