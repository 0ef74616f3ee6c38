#!/usr/bin/env bash
# compare.sh -- tunnel throughput of our WireGuard device (orvo-wg) against Debian's wireguard-go,
# in one run on the namespace test bed of wg-throughput.sh: ours on both sides, wireguard-go on
# both sides, then each mixed pairing (interoperability at speed). Prints every summary, then
# the ratio ours/wireguard-go per direction last.
#
# Usage: bench/wg/compare.sh [wg-throughput.sh options, e.g. --runs 3 --duration 10]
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

EXTRA=("$@")
run ours --client-cmd "$ORVO_WG wg0" --server-cmd "$ORVO_WG wg0"
run wireguard-go
run ours-client --client-cmd "$ORVO_WG wg0"
run ours-server --server-cmd "$ORVO_WG wg0"

median() { awk -v k="$2" '$1 == k { sub(/^median=/, "", $2); print $2 }' "$OUT/$1"; }

for name in ours wireguard-go ours-client ours-server; do
    echo "## $name"
    cat "$OUT/$name"
done
for dir in wg_tcp_gbps wg_tcp_rev_gbps; do
    awk -v o="$(median ours "$dir")" -v g="$(median wireguard-go "$dir")" -v d="$dir" \
        'BEGIN { printf "ratio %-16s ours %.3f / wireguard-go %.3f = %.2fx\n", d, o, g, o / g }'
done
