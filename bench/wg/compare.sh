#!/usr/bin/env bash
# compare.sh -- tunnel throughput of our WireGuard device (orvo-wg) against Debian's wireguard-go,
# in one run on the namespace test bed of wg-throughput.sh: ours on both sides, wireguard-go on
# both sides, then each mixed pairing (interoperability at speed). Prints every summary, then
# the ratio ours/wireguard-go per direction last.
#
# With --mac-path, ours runs on both sides with `orvo-wg --mac-path` (the packet path a Mac has: no
# virtio-net header on the TUN device, no UDP GSO/GRO, one system call per datagram), against
# wireguard-go on both sides (which has none of these either); no mixed pairings.
#
# With --rounds N, the pairings run N times in turn (ours, wireguard-go, ours, ...), and the
# ratio is taken between the medians of all their runs: on a shared virtual machine the speed of
# the host drifts between invocations by more than the difference being measured.
#
# Usage: bench/wg/compare.sh [--mac-path] [--rounds N] [wg-throughput.sh options, e.g. --runs 3]
# Environment: ORVO_WG (default build-release/src/tools/orvo-wg/orvo-wg),
#              WG_THROUGHPUT (default ../shared/bench/wg-throughput.sh beside the checkout),
#              UDP_RMEM (default 4194304; host-wide, restored by wg-throughput.sh after each run).
# Root only: namespaces, TUN devices and host-wide socket buffer limits.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
ORVO_WG=${ORVO_WG:-$ROOT/build-release/src/tools/orvo-wg/orvo-wg}
WG_THROUGHPUT=${WG_THROUGHPUT:-$ROOT/../shared/bench/wg-throughput.sh}
UDP_RMEM=${UDP_RMEM:-4194304}

[ -x "$ORVO_WG" ] || { echo "build orvo-wg first: cmake --build build-release --target orvo-wg" >&2; exit 1; }
[ -x "$WG_THROUGHPUT" ] || { echo "wg-throughput.sh not found (set WG_THROUGHPUT)" >&2; exit 1; }

OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT

run() {  # run NAME [client/server options]
    local name=$1; shift
    echo "== $name" >&2
    "$WG_THROUGHPUT" --udp-rmem "$UDP_RMEM" --out "$OUT/$name" "$@" "${EXTRA[@]}" >/dev/null
}

MAC_PATH=0
ROUNDS=1
while :; do
    case "${1:-}" in
        --mac-path) MAC_PATH=1; shift ;;
        --rounds) ROUNDS=$2; shift 2 ;;
        *) break ;;
    esac
done
EXTRA=("$@")
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
for ((round = 1; round <= ROUNDS; round++)); do
    if [ "$MAC_PATH" = 1 ]; then
        names=(ours-mac-path wireguard-go)
        run ours-mac-path --client-cmd "$ORVO_WG --mac-path wg0" --server-cmd "$ORVO_WG --mac-path wg0"
        run wireguard-go
    else
        names=(ours wireguard-go ours-client ours-server)
        run ours --client-cmd "$ORVO_WG wg0" --server-cmd "$ORVO_WG wg0"
        run wireguard-go
        run ours-client --client-cmd "$ORVO_WG wg0"
        run ours-server --server-cmd "$ORVO_WG wg0"
    fi
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

# Median of every run of NAME in direction KEY, over all rounds.
median() {
    awk -v k="$2" '$1 == k { for (i = 2; i <= NF; i++) if ($i ~ /^runs=/) { sub(/^runs=/, "", $i); print $i } }' "$OUT/$1" |
        tr ',' '\n' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

for name in "${names[@]}"; do
    echo "## $name"
    cat "$OUT/$name"
done
for dir in wg_tcp_gbps wg_tcp_rev_gbps; do
    awk -v o="$(median "${names[0]}" "$dir")" -v g="$(median wireguard-go "$dir")" -v d="$dir" -v r="$ROUNDS" \
        'BEGIN { printf "ratio %-16s ours %.3f / wireguard-go %.3f = %.2fx (medians of all runs of %d rounds)\n", d, o, g, o / g, r }'
done
