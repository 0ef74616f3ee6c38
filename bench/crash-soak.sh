#!/usr/bin/env bash
# Crash soak: N cycles (default 20) of connect, SIGKILL of the connected orvo-service and the
# watchdog's recovery, on the host stand-in's lab with server-sim's wireguard-go peer, the daemons
# run by the stand-in's launchd. A cycle is exact when, after the recovery, the kernel's routes (as a
# set of destination, gateway, device) and the stand-in's network services are as before the
# connect, the tunnel interface is gone and the server removed the cycle's peer. Reports how many
# cycles were exact and the time from the kill to the restored default route (median and worst).
#
# With --anywhere, each cycle is a connect, a second connected and a disconnect, and the kill comes
# at a random moment from the connect's start to the disconnect's end (the span of one such cycle,
# measured first without a kill). The user has settings of their own on both services before the
# first cycle: on Wi-Fi the DNS servers 9.9.9.9 and 149.112.112.112 and IPv6 off, on the Ethernet
# service 1.1.1.1 and 1.0.0.1 and IPv6 manual (2001:db8::10/64, router 2001:db8::1), so a value given
# back to the wrong service or not at all shows. A cycle is exact when the routes (the main table and
# the scoped ones), configd's list of the defaults it installed, the services (DNS, IPv6 modes,
# manual values) and the tunnel interface are as before and the server holds no peer that was added
# and not removed; the time is from the kill to that exact host. Each kill is told by its window:
# during the connect, connected, during the disconnect, or after it.
#
#   bench/crash-soak.sh [N] [--anywhere]   BUILD=build-asan to use another build directory
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/${BUILD:-build-release}"
cycles=${1:-20}
mode=${2:-connected}
[[ $mode == --anywhere ]] && mode=anywhere

if [[ "${3:-}" != "--inside" ]]; then
  [[ -d tools/server-sim/node_modules ]] || (cd tools/server-sim && npm ci --no-audit --no-fund --silent)
  [[ -f "$build/build.ninja" ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target orvo-service ORVOProcessMonitor orvo-helper orvoctl >/dev/null
  exec unshare --net --mount "$0" "$cycles" "$mode" --inside
fi

source "$root/scripts/lib/lab.sh"
lab_up
trap lab_down EXIT
lab_start_daemons >/dev/null
before_routes=$(lab_routes)
before_services=$(lab_services)

now() { date +%s.%N; }
# Waits up to 60 s for the condition (a command); false when it never held.
within_60s() {
  local until=$(( $(date +%s) + 60 ))
  until "$@"; do (( $(date +%s) < until )) || return 1; sleep 0.05; done
}
default_route_back() { ip -4 route show default | grep -q "^default via 192.168.1.1 dev en0"; }
watchdog_has_details() { [[ $(grep -c "Received update command." "$lab_watchdog_log" 2>/dev/null) -ge $1 ]]; }
cleaned_up() { [[ $(grep -c "Firewall reset successfully" "$lab_watchdog_log" 2>/dev/null) -ge $1 ]]; }
restored() {
  [[ "$(lab_routes)" == "$before_routes" && "$(lab_services)" == "$before_services" ]] &&
    ! ip link show utun0 >/dev/null 2>&1 && [[ $(lab_peer_removals "$1") -ge 1 ]]
}
service_restarted() { local pid; pid=$(lab_job_pid com.velmora.orvo); [[ -n "$pid" && "$pid" != "$1" ]]; }

exact=0
times=()
windows=()

summary() {
  python3 - "$exact" "$cycles" "$1" "${times[@]}" <<'EOF'
import statistics, sys
exact, cycles, what, times = sys.argv[1], sys.argv[2], sys.argv[3], [float(t) for t in sys.argv[4:]]
print(f"{exact} of {cycles} cycles left the host exactly as before with the peer removed")
if times:
    print(f"kill to {what}: median {statistics.median(times):.2f} s, worst {max(times):.2f} s")
EOF
}

if [[ $mode == anywhere ]]; then
  ethernet="USB 10/100/1000 LAN"
  networksetup -setdnsservers Wi-Fi 9.9.9.9 149.112.112.112 >/dev/null
  networksetup -setv6off Wi-Fi >/dev/null
  networksetup -setdnsservers "$ethernet" 1.1.1.1 1.0.0.1 >/dev/null
  networksetup -setv6manual "$ethernet" 2001:db8::10 64 2001:db8::1 >/dev/null
  before_routes=$(lab_routes)
  before_services=$(lab_services)
  before_configd=$(lab_configd_routes)
  exact_host() {
    [[ "$(lab_routes)" == "$before_routes" && "$(lab_services)" == "$before_services" &&
      "$(lab_configd_routes)" == "$before_configd" ]] &&
      ! ip link show utun0 >/dev/null 2>&1 && [[ $(lab_peers_left) == 0 ]]
  }
  # A session the UI might run: connect, a second connected, disconnect; when each step ended is kept
  # to tell the kill's window.
  session() {
    lab_connect >/dev/null 2>&1 || true; now >"$lab_dir/connected"
    sleep 1
    now >"$lab_dir/disconnecting"; lab_disconnect >/dev/null 2>&1 || true; now >"$lab_dir/disconnected"
  }
  # The window the kill fell in, from what the session had done by then.
  window_of() {
    python3 - "$1" "$lab_dir/connected" "$lab_dir/disconnecting" "$lab_dir/disconnected" <<'EOF'
import sys
killed, steps = float(sys.argv[1]), [float(open(p).read()) for p in sys.argv[2:]]
names = ["during the connect", "connected", "during the disconnect", "after the disconnect"]
print(names[sum(1 for t in steps if t <= killed)])
EOF
  }
  # What differs from before the cycle, and what the record and the two daemons said.
  left_over() {
    diff <(echo "$before_routes") <(lab_routes) | sed 's/^/routes: /' || true
    diff <(echo "$before_services" | python3 -m json.tool) <(lab_services | python3 -m json.tool) | sed 's/^/services: /' || true
    diff <(echo "$before_configd") <(lab_configd_routes) | sed 's/^/configd: /' || true
    echo "peers left: $(lab_peers_left)"
    ip link show utun0 2>/dev/null || true
    echo "record:" && cat "$lab_app_support/.config/host-state.json" 2>/dev/null || echo "(none)"
    tail -n 60 "$lab_service_log" "$lab_watchdog_log"
  }
  lab_wait_for_service
  started=$(now)
  session
  span=$(python3 -c "print(f'{$(now) - $started:.2f}')")
  echo "one session without a kill: $span s"
  for cycle in $(seq "$cycles"); do
    lab_wait_for_service
    within_60s exact_host || { echo "cycle $cycle: the host was not exact before the cycle"; exit 1; }
    at=$(python3 -c "import random; print(f'{random.uniform(0, $span):.2f}')")
    pid=$(lab_job_pid com.velmora.orvo)
    rm -f "$lab_dir/connected" "$lab_dir/disconnecting" "$lab_dir/disconnected"
    session &
    session_pid=$!
    sleep "$at"
    killed=$(now)
    kill -KILL "$pid"
    wait "$session_pid" || true
    window=$(window_of "$killed")
    windows+=("$window")
    ok=no
    if within_60s exact_host; then
      ok=yes
      exact=$((exact + 1))
      times+=("$(python3 -c "print(f'{$(now) - $killed:.2f}')")")
    fi
    echo "cycle $cycle: killed $at s into the session ($window); host exact with no peer left: $ok"
    if [[ $ok == no ]]; then
      left_over
      exit 1
    fi
    within_60s service_restarted "$pid" || { echo "cycle $cycle: launchd did not start orvo-service again"; exit 1; }
  done
  summary "exact host"
  printf '%s\n' "${windows[@]}" | sort | uniq -c | sed 's/^ */kills /'
  exit 0
fi

for cycle in $(seq "$cycles"); do
  lab_wait_for_service
  lab_connect >/dev/null
  if ! within_60s watchdog_has_details "$cycle"; then echo "cycle $cycle: the watchdog never got the details"; exit 1; fi
  key=$(cat "$lab_app_support/.config/public.key")
  pid=$(lab_job_pid com.velmora.orvo)
  started=$(now)
  kill -KILL "$pid"
  if within_60s default_route_back; then
    took=$(python3 -c "print(f'{$(now) - $started:.2f}')")
    times+=("$took")
  else
    took="never"
  fi
  ok=no
  if within_60s cleaned_up "$cycle" && within_60s restored "$key"; then ok=yes; exact=$((exact + 1)); fi
  echo "cycle $cycle: default route back after ${took} s; host exactly as before with the peer removed: $ok"
  within_60s service_restarted "$pid" || { echo "cycle $cycle: launchd did not start orvo-service again"; exit 1; }
done

summary "restored default route"
