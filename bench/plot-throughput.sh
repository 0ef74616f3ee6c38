#!/usr/bin/env bash
# Draws bench/throughput.dat (label, client->server and server->client Gbit/s per line) as grouped
# bars into bench/throughput.svg, on a log scale since plain veth is ten times any tunnel.
#   bench/plot-throughput.sh
set -euo pipefail
cd "$(dirname "$0")"
command -v gnuplot >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq gnuplot-nox >/dev/null
gnuplot <<'PLOT'
set terminal svg size 760,420 font "sans,12" background "white"
set output "throughput.svg"
set title "Tunnel throughput by implementation and path (one TCP stream, 2 vCPU, median)"
set ylabel "Gbit/s (log scale)"
set logscale y
set yrange [0.1:40]
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set key top right
set xtics noenhanced
set grid ytics
plot "throughput.dat" using 2:xtic(1) title "client -> server", "" using 3 title "server -> client"
PLOT
echo "wrote $(pwd)/throughput.svg"
