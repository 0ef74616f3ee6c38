# The Mac of the demo and the crash soak, for bash scripts that already run in private network and
# mount namespaces: the host stand-in's two networks, the VPN server at 203.0.113.10 (server-sim with
# a wireguard-go peer), and the two daemons installed from one directory with their own install
# commands and started by the stand-in's launchd through orvo-helper, as the desktop UI does.
# Source it with root (the source tree) and build (the build directory) set.

lab_dir=""
lab_server=""
lab_helper=""
readonly lab_app_support="/Library/Application Support/ORVO"
readonly lab_service_log="$lab_app_support/logs/velmora-service.log"
readonly lab_watchdog_log=/var/log/com.velmora.orvomonitor.err.log

# Private /var/run, /var/log and /Library; the stand-in's tools first on PATH; en0, en1 and the server.
lab_up() {
  mount --make-rprivate /
  ip link set lo up
  for dir in /var/run /var/log /Library; do mount -t tmpfs -o mode=0755 tmpfs "$dir"; done
  export PATH="$root/tools/machost/bin:$PATH"
  lab_dir=$(mktemp -d /tmp/orvo-lab.XXXXXX)
  machost lab up --server 203.0.113.10 >/dev/null
  "$root/tools/server-sim/server-ns.sh" machost-lan --kem-salt orvo-kem-psk-salt --kem-info orvo-wg-psk-v01 \
    --record "$lab_dir/server-record.jsonl" --external-ip 203.0.113.10 >"$lab_dir/server.out" 2>"$lab_dir/server.err" &
  lab_server=$!
  for _ in $(seq 300); do grep -q listening "$lab_dir/server.out" 2>/dev/null && { lab_tunnel_only; return 0; }; sleep 0.05; done
  cat "$lab_dir/server.err" >&2
  return 1
}

# The server shares its namespace with the LAN's router, so its tunnel address would answer over the
# LAN as well; a real server's answers only through the tunnel. Only packets from wg0 or the server
# itself reach it: the local table moves behind two rules of our own.
lab_tunnel_only() {
  local in_server=(ip netns exec machost-lan ip rule add)
  "${in_server[@]}" pref 1 iif wg0 lookup local
  "${in_server[@]}" pref 2 iif lo lookup local
  "${in_server[@]}" pref 3 to 10.8.0.1/32 prohibit
  "${in_server[@]}" pref 4 lookup local
  ip netns exec machost-lan ip rule del pref 0
}

# Everything lab_up and lab_start_daemons started goes, and the directory with it.
lab_down() {
  machost launchd stop >/dev/null 2>&1 || true
  kill "$lab_helper" "$lab_server" 2>/dev/null || true
  wait "$lab_helper" "$lab_server" 2>/dev/null || true
  machost lab down >/dev/null 2>&1 || true
  rm -rf "$lab_dir"
}

# One command on orvo-helper's socket, sent by orvoctl (with the peer check on, the helper answers
# only the client programs); prints the reply.
lab_helper_command() {
  "$build/src/tools/orvoctl/orvoctl" --helper "$1"
}

# Both executables in one directory, each installed by itself; orvo-helper; "start-service".
lab_start_daemons() {
  mkdir -p "$lab_dir/bin" "$lab_app_support" /Library/LaunchDaemons
  cp "$build/src/main/orvo-service" "$build/src/watchdog/ORVOProcessMonitor" "$lab_dir/bin/"
  "$lab_dir/bin/orvo-service" install
  "$lab_dir/bin/ORVOProcessMonitor" install
  "$build/src/unix-helper/orvo-helper" >"$lab_dir/helper.out" 2>"$lab_dir/helper.err" &
  lab_helper=$!
  for _ in $(seq 200); do [[ -S /var/run/orvo-helper.sock ]] && break; sleep 0.05; done
  lab_helper_command start-service
  lab_wait_for_service
}

# Waits until something listens on the service's control port.
lab_wait_for_service() {
  for _ in $(seq 600); do (exec 3<>/dev/tcp/127.0.0.1/9098) 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# The PID launchd runs for a job now (empty when none).
lab_job_pid() {
  machost show | python3 -c 'import json, sys; job = json.load(sys.stdin)["jobs"].get(sys.argv[1]) or {}; print(job.get("pid") or "")' "$1"
}

# The kernel's IPv4 routes as sorted "table destination gateway device" lines: the main table and
# the scoped ones (1000 + ifindex, where the stand-in keeps configd's scoped defaults), so a scoped
# default lost or doubled shows. The local table is the kernel's own.
lab_routes() {
  ip -4 -j route show table all | python3 -c '
import json, sys
routes = [r for r in json.load(sys.stdin) if r.get("table", "main") != "local"]
print("\n".join(sorted(" ".join((r.get("table", "main"), r["dst"], r.get("gateway", ""), r.get("dev", ""))) for r in routes)))'
}

# The default routes configd's stand-in installed and keeps as its own, as sorted JSON.
lab_configd_routes() {
  machost configd show | python3 -c 'import json, sys; print(json.dumps(json.load(sys.stdin), sort_keys=True))'
}

# The stand-in's network services (DNS servers and IPv6 mode of each).
lab_services() {
  machost show | python3 -c 'import json, sys; print(json.dumps(json.load(sys.stdin)["services"], sort_keys=True))'
}

# The UI's road to a tunnel through orvoctl: token, server list, latency probe, connect.
lab_connect() {
  "$build/src/tools/orvoctl/orvoctl" --script - <<'EOF'
{"Name":"token","Value":"demo-token"}
{"Name":"set-servers","Value":"[{\"serverUrl\":\"203.0.113.10\",\"wgServerPort\":\"8080\",\"keyServerPort\":\"4000\",\"city\":\"Lab\",\"country\":\"Here\"}]"}
{"Name":"ping-servers","within":30}
{"Name":"connect-wireguard","within":60}
EOF
}

lab_disconnect() {
  echo '{"Name":"disconnect-wireguard","within":30}' | "$build/src/tools/orvoctl/orvoctl" --script -
}

# How many peers the server added and never removed (status 200 each: they were on its device).
# Every connect has a key of its own, so the order of the records does not matter; it would not
# be theirs anyway: a record is written with its reply, and a removal that overtakes the add-peer
# reply is recorded first.
lab_peers_left() {
  python3 -c '
import json, sys
done = {"/peer/add-peer": set(), "/peer/remove-peer": set()}
for line in open(sys.argv[1]):
    r = json.loads(line)
    if r["status"] == 200 and r["path"] in done:
        done[r["path"]].add(json.loads(r["body"]).get("clientPublicKey"))
print(len(done["/peer/add-peer"] - done["/peer/remove-peer"]))' "$lab_dir/server-record.jsonl"
}

# How often the server removed this public key's peer (status 200: it was on the device).
lab_peer_removals() {
  python3 -c '
import json, sys
n = 0
for line in open(sys.argv[1]):
    r = json.loads(line)
    if r["path"] == "/peer/remove-peer" and r["status"] == 200 and json.loads(r["body"]).get("clientPublicKey") == sys.argv[2]:
        n += 1
print(n)' "$lab_dir/server-record.jsonl" "$1"
}
