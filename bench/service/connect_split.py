"""Splits each connect of bench/connect-latency.sh into host commands, server and the product's own time.

Arguments: orvoctl's --stamp output, `ping -D` output, the stand-in's invocation log, server-sim's record.
"""
import datetime
import json
import re
import statistics
import sys


def epoch(iso):
    return datetime.datetime.fromisoformat(iso.replace("Z", "+00:00")).timestamp()


def connect_sends(path):
    with open(path) as lines:
        return [float(line.split(" ", 1)[0]) for line in lines if '> {"Name":"connect-wireguard"' in line]


def ping_replies(path):
    pattern = re.compile(r"^\[(\d+\.\d+)\] \d+ bytes from 10\.8\.0\.1")
    with open(path) as lines:
        return [float(m.group(1)) for m in map(pattern.match, lines) if m]


def intervals(path, start_key, end_key, keep):
    with open(path) as lines:
        records = [json.loads(line) for line in lines if line.strip()]
    return [(epoch(r[start_key]), epoch(r[end_key])) for r in records if keep(r)]


def covered(spans, lo, hi):
    """Seconds of [lo, hi] covered by at least one span."""
    clipped = sorted((max(a, lo), min(b, hi)) for a, b in spans if b > lo and a < hi)
    total, reach = 0.0, lo
    for a, b in clipped:
        if b > reach:
            total += b - max(a, reach)
            reach = b
    return total


def main(client, ping, invocations, record):
    sends, replies = connect_sends(client), ping_replies(ping)
    host = intervals(invocations, "started", "time", lambda r: r.get("event") == "exit" and "started" in r)
    server = intervals(record, "arrived", "time", lambda r: "arrived" in r)
    rows = []
    for sent in sends:
        answered = next((t for t in replies if t > sent), None)
        if answered is None:
            print(f"run at {sent:.3f}: no ping answered through the tunnel", file=sys.stderr)
            continue
        h, s = covered(host, sent, answered), covered(server, sent, answered)
        either = covered(host + server, sent, answered)
        rows.append((answered - sent, h, s, (answered - sent) - either))
    if not rows:
        sys.exit("no run completed")
    print(f"{'run':>4} {'total ms':>9} {'host cmds':>10} {'server':>8} {'product':>8}")
    for i, (total, h, s, rest) in enumerate(rows, 1):
        print(f"{i:>4} {total * 1e3:>9.1f} {h * 1e3:>10.1f} {s * 1e3:>8.1f} {rest * 1e3:>8.1f}")
    med = [statistics.median(column) * 1e3 for column in zip(*rows)]
    print(f"{'med':>4} {med[0]:>9.1f} {med[1]:>10.1f} {med[2]:>8.1f} {med[3]:>8.1f}")
    print(f"runs {len(rows)} of {len(sends)}; product's own time: median {med[3]:.1f} ms, "
          f"worst {max(r[3] for r in rows) * 1e3:.1f} ms")


if __name__ == "__main__":
    main(*sys.argv[1:5])
