#!/bin/sh
# Runs COMMAND beside an orvo-service of its own, in fresh network and mount namespaces (port 9098
# and the service's files stay private), once the service listens. The command runs in the
# service's directory (its log under logs/) with SERVICE_PID set; the service ends with it.
#   bench/lib/with-service.sh SERVICE COMMAND [ARG...]
set -eu
service=$(realpath "${1:?orvo-service}")
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unshare -n -m sh -eu -c '
  work=$1 service=$2
  shift 2
  ip link set lo up
  mount -t tmpfs tmpfs "$work"
  cp "$service" "$work/orvo-service"
  cd "$work"
  ./orvo-service run 2>/dev/null &
  SERVICE_PID=$!
  export SERVICE_PID
  trap "kill $SERVICE_PID" EXIT
  i=0
  while ! grep -q "WebSocket server running" logs/*.log 2>/dev/null; do
    i=$((i + 1)); [ $i -lt 100 ] || { echo "service did not start" >&2; exit 1; }
    sleep 0.1
  done
  sleep 0.5
  "$@"
' sh "$work" "$service" "$@"
