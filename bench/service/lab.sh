# Sourced first by the service benches: from the source tree's root (root) with the release build
# (build) and the lab (scripts/lib/lab.sh), orvo-service run in the foreground in the lab, and what
# the benches read from it.
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
root=$(pwd)
build="$root/build-release"
source scripts/lib/lab.sh

# Builds the release programs the benches run; called before entering the namespaces.
bench_build() {
  scripts/bootstrap >/dev/null
  for dir in tools/*/; do
    if [[ -f "$dir/package-lock.json" && ! -d "$dir/node_modules" ]]; then (cd "$dir" && npm ci --no-audit --no-fund --silent); fi
  done
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-release -j "$(nproc)" --target orvo-service ORVOProcessMonitor orvoctl >/dev/null
}

# Builds, then runs the calling script again inside private network and mount namespaces; returns
# there. Call with the script's own arguments.
bench_enter() {
  [[ "${ORVO_BENCH_INSIDE:-}" == 1 ]] && return
  bench_build
  ORVO_BENCH_INSIDE=1 exec unshare --net --mount "$0" "$@"
}

# Starts `orvo-service run` from a copy in the lab directory and waits for its control port, with the
# watchdog beside it installed as launchd's job (a connect starts it before it changes anything). Sets
# BENCH_SERVICE_PID. With BENCH_PID_NAMESPACE=1 the service is the first process of a PID namespace
# of its own, so every process and thread it makes, its children's included, draws the next PID
# there and can be counted.
bench_service_up() {
  mkdir -p "$lab_dir/bin"
  cp "$build/src/main/orvo-service" "$build/src/watchdog/ORVOProcessMonitor" "$lab_dir/bin/"
  mkdir -p /Library/LaunchDaemons
  "$lab_dir/bin/ORVOProcessMonitor" install 2>/dev/null
  launchctl bootstrap system /Library/LaunchDaemons/com.velmora.orvomonitor.plist
  (cd "$lab_dir" && if [[ "${BENCH_PID_NAMESPACE:-0}" == 1 ]]; then
     exec unshare --pid --fork --kill-child ./bin/orvo-service run
   else
     exec ./bin/orvo-service run
   fi) >"$lab_dir/service.out" 2>"$lab_dir/service.err" &
  bench_launcher=$!
  # Kept for bench_service_down: a BENCH_PID_NAMESPACE given on this call alone is gone by then.
  bench_stop_signal=TERM
  [[ "${BENCH_PID_NAMESPACE:-0}" == 1 ]] && bench_stop_signal=KILL
  lab_wait_for_service || { cat "$lab_dir/service.err" >&2; return 1; }
  BENCH_SERVICE_PID=$bench_launcher
  if [[ "${BENCH_PID_NAMESPACE:-0}" == 1 ]]; then BENCH_SERVICE_PID=$(pgrep -P "$bench_launcher" orvo-service); fi
}

# `unshare --fork` ignores SIGTERM while it waits, so the service itself is stopped; as the first
# process of its PID namespace it ignores every signal it has no handler for, SIGKILL aside.
bench_service_down() {
  kill -s "${bench_stop_signal:-TERM}" "${BENCH_SERVICE_PID:-}" 2>/dev/null || true
  wait "${bench_launcher:-}" 2>/dev/null || true
}

# The UI's session up to a chosen server, as JSON lines for `orvoctl --script`.
bench_session_steps() {
  cat <<'STEPS'
{"Name":"token","Value":"bench-token"}
{"Name":"set-servers","Value":"[{\"serverUrl\":\"203.0.113.10\",\"wgServerPort\":\"8080\",\"keyServerPort\":\"4000\",\"city\":\"Lab\",\"country\":\"Here\"}]"}
{"Name":"ping-servers","within":30}
STEPS
}

# The last PID handed out in the service's PID namespace (needs BENCH_PID_NAMESPACE=1). The reading
# process itself takes one.
bench_last_pid() { nsenter --target "$BENCH_SERVICE_PID" --pid cat /proc/sys/kernel/ns_last_pid; }

# Connects as the UI does with a client that then stays SECONDS, reading the pushes, and returns once
# the tunnel carries traffic; exits the bench when it does not. Sets client (its PID).
bench_connect_and_stay() {
  { bench_session_steps
    echo '{"Name":"connect-wireguard","within":60}'
    echo "{\"within\":$1}"
  } | "$build/src/tools/orvoctl/orvoctl" --script - >"$lab_dir/client.out" 2>"$lab_dir/client.err" &
  client=$!
  timeout 90 sh -c "until grep -q 'Wireguard connected' $lab_dir/client.out; do sleep 0.1; done" ||
    { echo "no connect" >&2; tail "$lab_dir/service.out" >&2; exit 1; }
  ping -c 1 -W 5 10.8.0.1 >/dev/null || { echo "no traffic through the tunnel" >&2; exit 1; }
}
