#!/usr/bin/env bash
# What configd's own route changes cost a connected Mac: ROUNDS of a DHCP renewal of the primary
# (`machost configd renew Wi-Fi`, whose re-apply deletes the tunnel's default) and then ROUNDS of
# configd's IP monitor start (`machost configd start`, which flushes every static route), against
# server-sim with a real wireguard-go peer. For each round:
#   - the packets in the clear: IPv4 packets not to or from the server, seen by tcpdump at the
#     routers' ends of both physical networks (lan0, lan1), while a ping to an internet address
#     runs from the Mac at 100 packets a second;
#   - the milliseconds from configd's first change of the kernel's table until the main table's
#     default is through utun0 again, and until the tunnel holds the internet again (its default,
#     0/1 and 128.0/1 through utun0, the server's host route via en0's gateway);
#   - the monitor's reaction, in parts: from configd's first change to the start of the first host
#     tool after it (the look's netstat), and to the start of its first route command (a renewal:
#     `route -n delete default` or `add default -interface utun0`; a start: any route add or delete)
#     and to that command's change in the kernel, from the stand-in's invocation log ("started" is to
#     the kernel's clock tick, 10 ms; "time", the end, to the millisecond).
# Times come from `ip -ts monitor route` (the kernel's own changes as they arrive), not from polls.
# Each round waits a random 0 to 1 s first, so the events fall anywhere in a once-a-second look too.
#   bench/configd-reapply.sh [ROUNDS (20)] [SETTLE seconds after each round (1.5)]
set -euo pipefail
source "$(dirname "$0")/service/lab.sh"
rounds=${1:-20}
settle=${2:-1.5}
readonly server=203.0.113.10 internet_host=198.51.100.20
export TZ=UTC  # ip monitor stamps local time; the analysis reads it as UTC

bench_enter "$@"

watchers=()
stop_watchers() {
  # SIGINT: tcpdump flushes its file, ping prints its summary. ip monitor has no handler of its own
  # and a background job of a script ignores SIGINT, so it gets SIGTERM.
  [[ -n "${monitor:-}" ]] && kill "$monitor" 2>/dev/null || true
  ((${#watchers[@]})) && kill -INT "${watchers[@]}" 2>/dev/null || true
  local pids=(${monitor:-} "${watchers[@]}")
  # A bare wait would wait for the server and the service as well.
  ((${#pids[@]})) && wait "${pids[@]}" 2>/dev/null || true
  monitor="" watchers=()
}
trap 'stop_watchers; kill ${client:-} 2>/dev/null || true; bench_service_down; lab_down' EXIT
lab_up
bench_service_up

bench_connect_and_stay $((rounds * 2 * 15 + 120))

holds() {
  local table
  table=$(ip -4 route show table main)
  grep -q '^default dev utun0' <<<"$table" && grep -q '^0\.0\.0\.0/1 dev utun0' <<<"$table" &&
    grep -q '^128\.0\.0\.0/1 dev utun0' <<<"$table" && grep -q "^${server//./\\.} via 192\.168\.1\.1 dev en0" <<<"$table"
}
for _ in $(seq 100); do holds && break; sleep 0.1; done
holds || { echo "the tunnel does not hold the internet after the connect" >&2; ip -4 route >&2; exit 1; }

ip -4 -ts monitor route >"$lab_dir/monitor.out" &
monitor=$!
for name in lan0 lan1; do
  ip netns exec machost-lan tcpdump -n -U -i "$name" -w "$lab_dir/$name.pcap" "ip and not host $server" \
    2>"$lab_dir/$name.err" &
  watchers+=($!)
done
for name in lan0 lan1; do
  timeout 10 sh -c "until grep -q 'listening on' $lab_dir/$name.err; do sleep 0.05; done" || { cat "$lab_dir/$name.err" >&2; exit 1; }
done
ping -n -q -i 0.01 -W 1 "$internet_host" >"$lab_dir/ping.out" 2>&1 &
watchers+=($!)
sleep 2  # quiet before the first round: nothing may leave here either

commit=$(git -C "$root" rev-parse --short HEAD)
git -C "$root" diff --quiet HEAD -- . ':(exclude)bench' || commit="$commit (with changes)"
echo "commit $commit, $(date -u +%Y-%m-%dT%H:%M:%SZ), load before: $(uptime)"
service_lines() { grep -c "$1" "$lab_dir/service.out" || true; }
: >"$lab_dir/rounds"
for event in "renew Wi-Fi" start; do
  taken0=$(service_lines "Default route taken back into utun0")
  remade0=$(service_lines "Tunnel routes made again on utun0")
  for ((round = 1; round <= rounds; ++round)); do
    sleep "0.$(printf '%03d' $((RANDOM % 1000)))"
    snapshot=$EPOCHREALTIME
    ip -4 -o route show table main >"$lab_dir/before.$round.${event%% *}"
    before=$EPOCHREALTIME
    # shellcheck disable=SC2086
    machost configd $event >/dev/null
    for ((i = 0; i < 500; ++i)); do holds && break; sleep 0.02; done
    sleep "$settle"
    echo "${event%% *} $round $snapshot $before $EPOCHREALTIME $lab_dir/before.$round.${event%% *}" >>"$lab_dir/rounds"
  done
  echo "$event: service said \"Default route taken back into utun0\" $(($(service_lines "Default route taken back into utun0") - taken0)) times, \"Tunnel routes made again on utun0\" $(($(service_lines "Tunnel routes made again on utun0") - remade0)) times"
done
sleep 1
echo "load after: $(uptime)"
stop_watchers
grep -E 'transmitted' "$lab_dir/ping.out" | sed 's/^/ping: /'
for name in lan0 lan1; do
  tcpdump -n -tt -r "$lab_dir/$name.pcap" 2>/dev/null | sed "s/^/$name /"
done >"$lab_dir/clear.txt"

/usr/bin/python3 - "$lab_dir/rounds" "$lab_dir/monitor.out" "$lab_dir/clear.txt" "$server" \
  /var/run/machost/invocations.jsonl <<'PY'
import datetime, json, statistics, sys

rounds_path, monitor_path, clear_path, server, log_path = sys.argv[1:]

def stamp(text):  # "[2027-01-05T01:30:06.640631]", UTC
    return datetime.datetime.strptime(text.strip("[]"), "%Y-%m-%dT%H:%M:%S.%f").replace(
        tzinfo=datetime.timezone.utc).timestamp()

def key(words):  # one route of the main table: destination and metric
    metric = words[words.index("metric") + 1] if "metric" in words else "0"
    return (words[0], metric)

def through(words, word):
    return words[words.index(word) + 1] if word in words else None

# The main table's IPv4 changes as they came: (time, deleted, words).
changes = []
for line in open(monitor_path):
    stamp_text, _, rest = line.strip().partition(" ")
    words = rest.split()
    deleted = bool(words) and words[0] == "Deleted"
    if deleted:
        words = words[1:]
    if not words or "table" in words or words[0] in ("local", "broadcast", "multicast", "anycast"):
        continue
    changes.append((stamp(stamp_text), deleted, words))

clear = [float(line.split()[1]) for line in open(clear_path) if line.strip()]

# The service's host tool runs (configd's own changes stay out of this log): (start, end, argv).
# sudo is only the way in; the tool it runs has its own entry, so it is kept apart.
def time_of(text):
    return datetime.datetime.fromisoformat(text).timestamp()

entries = [e for e in map(json.loads, open(log_path)) if e["event"] == "exit"]
runs = sorted((time_of(e["started"]), time_of(e["time"]), e["argv"]) for e in entries if e["tool"] != "sudo")
sudos = sorted((time_of(e["started"]), time_of(e["time"]), e["argv"][1:]) for e in entries if e["tool"] == "sudo")

def route_change(argv, event):
    words = " ".join(argv)
    if argv[0] != "route":
        return False
    if event == "renew":
        return " delete default" in words or " add default -interface utun0" in words
    return " add " in words or " delete " in words

def has(table, destination, device, gateway=None):
    return any(w[0] == destination and through(w, "dev") == device and (gateway is None or through(w, "via") == gateway)
               for w in table.values())

def tunnel_default(table):
    return has(table, "default", "utun0")

def tunnel_halves(table):
    return has(table, "0.0.0.0/1", "utun0") and has(table, "128.0.0.0/1", "utun0")

def tunnel_holds(table):
    return tunnel_default(table) and tunnel_halves(table) and has(table, server, "en0", "192.168.1.1")

conditions = {"halves": tunnel_halves, "default": tunnel_default, "holds": tunnel_holds}
results, windows = {}, []
for line in open(rounds_path):
    event, number, snapshot, before, end, table_path = line.split()
    snapshot, before, end = float(snapshot), float(before), float(end)
    windows.append((before, end))
    table = {key(l.split()): l.split() for l in open(table_path) if l.strip()}
    # When each condition first fails after the event, and when it holds again after that.
    first, gone, back = None, {}, {}
    for when, deleted, words in changes:
        if when < snapshot or when > end:
            continue
        if deleted:
            table.pop(key(words), None)
        else:
            table[key(words)] = words
        if when < before:
            continue
        if first is None:
            first = when
        for name, condition in conditions.items():
            if name not in gone and not condition(table):
                gone[name] = when
            elif name in gone and name not in back and condition(table):
                back[name] = when
    ok = first is not None and tunnel_holds(table) and all(name in back for name in gone)
    # A condition that never failed counts 0 ms; the tunnel's hold is back when the last part is.
    ms = {name: (back[name] - first) * 1000 if name in gone else 0.0 for name in conditions}
    holds_back = back.get("holds", first)
    r = results.setdefault(event, {"rounds": 0, "failed": 0, "lag": [], "halves": [], "default": [], "holds": [], "clear": [],
                                   "clear_after": 0, "went": {}, "look": [], "look_end": [], "looked": [], "sudo": [],
                                   "route": [], "kernel": [], "tools": []})
    r["rounds"] += 1
    if not ok:
        r["failed"] += 1
        print(f"{event} round {number}: the tunnel did not hold the internet again (first change {first})")
        continue
    r["lag"].append((first - before) * 1000)
    for name in conditions:
        r[name].append(ms[name])
        r["went"][name] = r["went"].get(name, 0) + (name in gone)
    r["clear"].append(sum(1 for t in clear if first <= t <= holds_back))
    # From the command's start on: a start stamped to the tick may read a little before configd's change.
    mine = [run for run in runs if before <= run[0] <= end]
    route = next((run for run in mine if route_change(run[2], event)), None)
    sudo = next((run for run in sudos if before <= run[0] <= end and route_change(run[2], event)), None)
    if mine and route and sudo:
        ms_from = lambda t: (t - first) * 1000
        looked = [run for run in mine if run[0] < sudo[0]]
        r["look"].append(ms_from(mine[0][0]))
        r["look_end"].append(ms_from(mine[0][1]))
        r["looked"].append(ms_from(max(run[1] for run in looked)))
        r["sudo"].append(ms_from(sudo[0]))
        r["route"].append(ms_from(route[0]))
        # The route command's own change, as the kernel stamped it: the first after its start.
        r["kernel"].append(ms_from(next((when for when, _, _ in changes if when > route[0]), float("nan"))))
        r["tools"].append(" ".join(run[2][0] for run in looked) + " | sudo " + " ".join(route[2]))
    else:
        print(f"{event} round {number}: no route command of the monitor in the log")
    r["clear_after"] += sum(1 for t in clear if before <= t <= end and not first <= t <= holds_back)

outside = sum(1 for t in clear if not any(a <= t <= b for a, b in windows))
print()
print("| event | rounds | packets in the clear, event to tunnel again: total (max per round) | ms to 0/1 and 128.0/1 through utun0: median / worst | ms to default through utun0: median / worst | ms until the tunnel holds the internet again: median / worst | command start to configd's first change, ms: median |")
print("|---|---|---|---|---|---|---|")
for event, r in results.items():
    done = r["rounds"] - r["failed"]
    if not done:
        print(f"| {event} | 0 of {r['rounds']} | | | | | |")
        continue
    print(f"| {event} | {done} of {r['rounds']} | {sum(r['clear'])} ({max(r['clear'])}) | "
          f"{statistics.median(r['halves']):.0f} / {max(r['halves']):.0f} | "
          f"{statistics.median(r['default']):.0f} / {max(r['default']):.0f} | "
          f"{statistics.median(r['holds']):.0f} / {max(r['holds']):.0f} | {statistics.median(r['lag']):.0f} |")
print()
for event, r in results.items():
    print(f"{event}: per round in the clear {r['clear']}; in the clear in the rounds outside event to tunnel again: {r['clear_after']}")
    print(f"{event}: rounds in which each went: {r['went']}")
    print(f"{event}: ms to halves {[round(x) for x in r['halves']]}")
    print(f"{event}: ms to default {[round(x) for x in r['default']]}")
    print(f"{event}: ms to tunnel again {[round(x) for x in r['holds']]}")
print(f"in the clear outside every round (the waits between them and before): {outside}")
print()
parts = [("look", "the look's first tool starts"), ("look_end", "it ends"), ("looked", "the look's last tool ends"),
         ("sudo", "sudo of the first route command starts"), ("route", "route starts"),
         ("kernel", "its change in the kernel"), ("default", "default through utun0 again")]
print("| event | rounds | " + " | ".join(title + ", ms: median / worst" for _, title in parts) + " |")
print("|---|---|" + "---|" * len(parts))
for event, r in results.items():
    if r["route"]:
        print(f"| {event} | {len(r['route'])} | " +
              " | ".join(f"{statistics.median(r[name]):.0f} / {max(r[name]):.0f}" for name, _ in parts) + " |")
for event, r in results.items():
    for name, title in parts[:-1]:
        print(f"{event}: ms to {title} {[round(x) for x in r[name]]}")
    print(f"{event}: tools up to the first route command {sorted(set(r['tools']))}")
PY
