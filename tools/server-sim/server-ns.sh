#!/bin/sh
# A simulated VPN server inside an existing network namespace: a wireguard-go device and server-sim
# installing its peers there. Needs root. README.md ("A server in a namespace") tells what it sets up
# and prints.
#
#   server-ns.sh NETNS SERVER-SIM-OPTION...
set -eu
if [ $# -lt 1 ] || [ -z "$1" ] || [ "${1#-}" != "$1" ]; then
  echo "usage: server-ns.sh NETNS SERVER-SIM-OPTION..." >&2
  exit 2
fi
netns=$1
shift
here=$(dirname "$(readlink -f "$0")")
# ip netns exec runs the rest in a mount namespace of its own, where the device's socket directory
# gets a private mount.
exec ip netns exec "$netns" "$here/lib/serve-in-namespace.sh" "$@"
