# Sourced by the service benches. A Mac's two networks from the host stand-in, the VPN server at
# 203.0.113.10 (key service, peer service, a wireguard-go peer) and orvo-service from the release
# build, all inside the caller's private network and mount namespaces, as scripts/demo lays them out.
# The caller has cd'd to the repository root and runs as root inside `unshare --net --mount`.

LAB_SERVER=203.0.113.10
LAB_SERVERS_JSON='[{"serverUrl":"203.0.113.10","wgServerPort":"8080","keyServerPort":"4000","city":"Lab","country":"Here"}]'
LAB_CTL=$PWD/build-release/src/tools/orvoctl/orvoctl

# Builds the release programs the benches run; called before entering the namespaces.
lab_build() {
  scripts/bootstrap >/dev/null
  for dir in tools/*/; do
    if [[ -f "$dir/package-lock.json" && ! -d "$dir/node_modules" ]]; then (cd "$dir" && npm ci --no-audit --no-fund --silent); fi
  done
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-release -j "$(nproc)" --target orvo-service orvoctl >/dev/null
}

# Lays the lab out under DIR and starts server-sim and the service. Sets LAB_DIR, LAB_SERVICE_PID
# (the service's own process) and LAB_SERVER_RECORD. With LAB_PID_NAMESPACE=1 the service runs as
# the first process of a PID namespace of its own, so that every process and thread it makes, its
# children's included, draws the next PID there and can be counted.
lab_up() {
  LAB_DIR=$1
  ip link set lo up
  for dir in /var/run /var/log /Library; do mount -t tmpfs tmpfs "$dir"; done
  export PATH="$PWD/tools/machost/bin:$PATH"
  mkdir -p "$LAB_DIR/bin"
  machost lab up --server "$LAB_SERVER" >/dev/null
  LAB_SERVER_RECORD=$LAB_DIR/server-record.jsonl
  tools/server-sim/server-ns.sh machost-lan --kem-salt orvo-kem-psk-salt --kem-info orvo-wg-psk-v01 \
    --record "$LAB_SERVER_RECORD" --external-ip "$LAB_SERVER" >"$LAB_DIR/server.out" 2>"$LAB_DIR/server.err" &
  LAB_SERVER_SIM_PID=$!
  lab_wait 10 grep -q listening "$LAB_DIR/server.out" || { cat "$LAB_DIR/server.err" >&2; return 1; }
  cp build-release/src/main/orvo-service "$LAB_DIR/bin/"
  (cd "$LAB_DIR" && if [[ "${LAB_PID_NAMESPACE:-0}" == 1 ]]; then
     exec unshare --pid --fork --kill-child ./bin/orvo-service run
   else
     exec ./bin/orvo-service run
   fi) >"$LAB_DIR/service.out" 2>"$LAB_DIR/service.err" &
  LAB_LAUNCHER_PID=$!
  lab_wait 10 lab_port_open 9098 || { cat "$LAB_DIR/service.err" >&2; return 1; }
  LAB_SERVICE_PID=$LAB_LAUNCHER_PID
  if [[ "${LAB_PID_NAMESPACE:-0}" == 1 ]]; then LAB_SERVICE_PID=$(pgrep -P "$LAB_LAUNCHER_PID" orvo-service); fi
}

lab_down() {
  kill "${LAB_LAUNCHER_PID:-}" "${LAB_SERVER_SIM_PID:-}" 2>/dev/null || true
  wait "${LAB_LAUNCHER_PID:-}" "${LAB_SERVER_SIM_PID:-}" 2>/dev/null || true
  machost lab down >/dev/null 2>&1 || true
}

lab_port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# lab_wait SECONDS COMMAND...: polls COMMAND every 20 ms until it succeeds or SECONDS pass.
lab_wait() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.02
  done
}

# The UI's session up to a chosen server, as JSON lines for `orvoctl --script`.
lab_session_steps() {
  printf '%s\n' '{"Name":"token","Value":"bench-token"}' \
    "$(jq -cn --arg v "$LAB_SERVERS_JSON" '{Name:"set-servers",Value:$v}')" \
    '{"Name":"ping-servers","within":30}'
}

# The last PID handed out in the service's PID namespace (needs LAB_PID_NAMESPACE=1). The reading
# process itself takes one.
lab_last_pid() { nsenter --target "$LAB_SERVICE_PID" --pid cat /proc/sys/kernel/ns_last_pid; }
