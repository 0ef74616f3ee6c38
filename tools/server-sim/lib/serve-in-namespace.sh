#!/bin/sh
# The inside of server-ns.sh, already in the server's network namespace and a mount namespace of its
# own: wireguard-go on wg0 with a fresh private key, listening on UDP 51820, with address A.B.C.1/24
# of the tunnel network; then server-sim installing its peers on wg0. SIGTERM or SIGINT ends both.
set -eu
iface=wg0
listen_port=51820
network=10.8.0.0
previous=
for arg in "$@"; do
  if [ "$previous" = --tunnel-network ]; then network=$arg; fi
  previous=$arg
done
tool_dir=$(dirname "$(dirname "$(readlink -f "$0")")")

wg_pid=
sim_pid=
stop() {
  trap - EXIT INT TERM
  for pid in $sim_pid $wg_pid; do kill -TERM "$pid" 2>/dev/null || true; done
  wait
}
trap stop EXIT
trap 'exit 0' INT TERM

fail() {
  echo "server-ns: $*" >&2
  exit 1
}

# /run/wireguard is one directory for every network namespace; this device's socket goes into a
# tmpfs that only this mount namespace sees.
mkdir -p /run/wireguard
mount -t tmpfs -o mode=0700 tmpfs /run/wireguard

# Children get SIGTERM should this shell die without its trap (SIGKILL).
WG_PROCESS_FOREGROUND=1 setpriv --pdeathsig TERM wireguard-go "$iface" >&2 &
wg_pid=$!
waited=0
until [ -S "/run/wireguard/$iface.sock" ]; do
  kill -0 "$wg_pid" 2>/dev/null || fail "wireguard-go ended at start"
  [ "$waited" -lt 100 ] || fail "wireguard-go did not open /run/wireguard/$iface.sock within 5 s"
  waited=$((waited + 1))
  sleep 0.05
done

# The private key goes from wg genkey to the device through a pipe only.
wg genkey | wg set "$iface" private-key /dev/stdin listen-port "$listen_port"
ip address add "${network%.0}.1/24" dev "$iface"
ip link set "$iface" up
ip link set lo up

setpriv --pdeathsig TERM node "$tool_dir/server-sim.js" "$@" --wg-interface "$iface" &
sim_pid=$!
status=0
wait "$sim_pid" || status=$?
sim_pid=
exit "$status"
