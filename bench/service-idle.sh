#!/usr/bin/env bash
# What orvo-service costs while it sits connected and idle: the service's own CPU share and resident
# memory, its children's CPU apart (the stand-in's Python tools cost far more here than macOS's tools),
# and the processes and threads it starts per minute. Lays out the machost lab with server-sim and a
# real wireguard-go peer, connects through the control channel with a client that stays connected
# and reads the statistics pushes, waits SETTLE seconds, then measures for SECONDS.
#   bench/service-idle.sh [SECONDS (60)] [SETTLE (5)]
set -euo pipefail
source "$(dirname "$0")/service/lab.sh"
seconds=${1:-60}
settle=${2:-5}

bench_enter "$@"

trap 'kill ${client:-} 2>/dev/null || true; bench_service_down; lab_down' EXIT
lab_up
BENCH_PID_NAMESPACE=1 bench_service_up

bench_connect_and_stay $((seconds + settle + 30))
sleep "$settle"

# utime stime cutime cstime (fields 14-17), in clock ticks.
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12, $13, $14, $15 }' "/proc/$BENCH_SERVICE_PID/stat"; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$BENCH_SERVICE_PID/status"; }
log=/var/run/machost/invocations.jsonl

read -r u0 s0 cu0 cs0 < <(cpu_ticks)
pid0=$(bench_last_pid)
pushes0=$(grep -c '"stats"' "$lab_dir/client.out" || true)
start=$(date -u +%Y-%m-%dT%H:%M:%S.%3N)
max_rss=0
for ((t = 0; t < seconds; t += 5)); do
  sleep 5
  rss=$(rss_kib); ((rss > max_rss)) && max_rss=$rss
done
read -r u1 s1 cu1 cs1 < <(cpu_ticks)
pid1=$(bench_last_pid)
end=$(date -u +%Y-%m-%dT%H:%M:%S.%3N)
pushes1=$(grep -c '"stats"' "$lab_dir/client.out" || true)
threads=$(ls "/proc/$BENCH_SERVICE_PID/task" | wc -l)

hz=$(getconf CLK_TCK)
tool_runs=$(jq -r --arg a "$start" --arg b "$end" \
  'select(.event == "exit" and .tool != "sudo" and .time[0:23] >= $a and .time[0:23] <= $b) | .tool' "$log" | sort | uniq -c | awk '{ printf "%s%s x%d", sep, $2, $1; sep=", " }')
tool_count=$(jq -r --arg a "$start" --arg b "$end" \
  'select(.event == "exit" and .tool != "sudo" and .time[0:23] >= $a and .time[0:23] <= $b) | .tool' "$log" | wc -l)

awk -v own=$((u1 - u0 + s1 - s0)) -v kids=$((cu1 - cu0 + cs1 - cs0)) -v hz="$hz" -v secs="$seconds" \
    -v rss="$(rss_kib)" -v maxrss="$max_rss" -v tasks=$((pid1 - pid0 - 1)) -v tools="$tool_count" \
    -v pushes=$((pushes1 - pushes0)) -v threads="$threads" 'BEGIN {
  printf "orvo-service connected and idle for %d s (after the connect settled)\n", secs
  printf "  own CPU:                %.3f%% of a core (%d ticks of 1/%d s)\n", own / hz / secs * 100, own, hz
  printf "  children CPU:           %.3f%% of a core (the stand-in tools it ran, reaped)\n", kids / hz / secs * 100
  printf "  resident memory:        %.1f MiB at the end, %.1f MiB at most (sampled every 5 s)\n", rss / 1024, maxrss / 1024
  printf "  threads:                %d\n", threads
  printf "  processes and threads started per minute (its PID namespace): %.1f\n", tasks * 60 / secs
  printf "  stand-in tool runs per minute: %.1f\n", tools * 60 / secs
  printf "  statistics pushes read: %d\n", pushes
}'
echo "  tool runs: ${tool_runs:-none}"
