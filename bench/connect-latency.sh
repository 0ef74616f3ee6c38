#!/usr/bin/env bash
# Connect time as the user feels it: from sending "connect-wireguard" to the first ping answered
# through the tunnel (pings to the server's tunnel address every 50 ms, none waiting for the one
# before), over RUNS connect/disconnect cycles against server-sim with a real wireguard-go peer.
# Each run is split into the host commands' own run time (every stand-in run from its process start
# to its exit, overlaps counted once, so a `sudo` and the tool it wraps count once), the server's
# own time (server-sim's records, from a request's arrival to its answer) and the rest: the
# product's own time.
#   bench/connect-latency.sh [RUNS (10)]
set -euo pipefail
source "$(dirname "$0")/service/lab.sh"
runs=${1:-10}

bench_enter "$@"

trap 'kill ${pinger:-} 2>/dev/null || true; bench_service_down; lab_down' EXIT
lab_up
bench_service_up

ping -D -n -i 0.05 10.8.0.1 >"$lab_dir/ping.out" 2>/dev/null &
pinger=$!
{ bench_session_steps
  for ((run = 0; run < runs; ++run)); do
    echo '{"Name":"connect-wireguard","within":60}'
    echo '{"within":2}'  # the first answers through the tunnel
    echo '{"Name":"disconnect-wireguard","within":30}'
    echo '{"within":1}'
  done
} | "$build/src/tools/orvoctl/orvoctl" --stamp --script - >"$lab_dir/client.out" 2>"$lab_dir/client.err"
kill "$pinger"; wait "$pinger" 2>/dev/null || true

/usr/bin/python3 bench/service/connect_split.py "$lab_dir/client.out" "$lab_dir/ping.out" \
  /var/run/machost/invocations.jsonl "$lab_dir/server-record.jsonl"
