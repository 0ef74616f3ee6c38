#!/usr/bin/env bash
# Crash soak: N cycles (default 20) of connect, SIGKILL of the connected orvo-service and the
# watchdog's recovery, on the host stand-in's lab with server-sim's wireguard-go peer, the daemons
# run by the stand-in's launchd. A cycle is exact when, after the recovery, the kernel's routes (as a
# set of destination, gateway, device) and the stand-in's network services are as before the
# connect, the tunnel interface is gone and the server removed the cycle's peer. Reports how many
# cycles were exact and the time from the kill to the restored default route (median and worst).
#
#   bench/crash-soak.sh [N]        BUILD=build-asan to use another build directory
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/${BUILD:-build-release}"
cycles=${1:-20}

if [[ "${2:-}" != "--inside" ]]; then
  [[ -d tools/server-sim/node_modules ]] || (cd tools/server-sim && npm ci --no-audit --no-fund --silent)
  [[ -f "$build/build.ninja" ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target orvo-service ORVOProcessMonitor orvo-helper orvoctl >/dev/null
  exec unshare --net --mount "$0" "$cycles" --inside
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
watchdog_has_details() { [[ $(grep -c "Updated default interface to: en0" "$lab_watchdog_log" 2>/dev/null) -ge $1 ]]; }
cleaned_up() { [[ $(grep -c "Firewall reset successfully" "$lab_watchdog_log" 2>/dev/null) -ge $1 ]]; }
restored() {
  [[ "$(lab_routes)" == "$before_routes" && "$(lab_services)" == "$before_services" ]] &&
    ! ip link show utun0 >/dev/null 2>&1 && [[ $(lab_peer_removals "$1") -ge 1 ]]
}
service_restarted() { local pid; pid=$(lab_job_pid com.velmora.orvo); [[ -n "$pid" && "$pid" != "$1" ]]; }

exact=0
times=()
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

python3 - "$exact" "$cycles" "${times[@]}" <<'EOF'
import statistics, sys
exact, cycles, times = sys.argv[1], sys.argv[2], [float(t) for t in sys.argv[3:]]
print(f"{exact} of {cycles} cycles left the host exactly as before with the peer removed")
if times:
    print(f"kill to restored default route: median {statistics.median(times):.2f} s, worst {max(times):.2f} s")
EOF
