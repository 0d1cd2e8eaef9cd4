#!/usr/bin/env python3
"""The table of scripts/bench-shaped: per path and number of downloads the
median over rounds of the ping players' round trips, the UDP pings answered,
and the downloads' throughput and fairness; then one line per target saying
met or not met, with the figures it rests on, each against direct (or ssh -R)
measured in the same run.

Usage: shaped_table.py RESULTS.jsonl TITLE

Input: JSON lines {"round", "path", "downloads", "result": players' object
or null, "error"}. A case that failed is listed under the table, and a target
that needs it is not met.
"""

import json
import statistics
import sys
from collections import defaultdict

PATHS = [("direct", "direct"), ("socat", "socat per connection"), ("ssh", "ssh -R"),
         ("tunnel-ws", "tunnel ws"), ("tunnel-wss", "tunnel wss")]
TUNNELS = ["tunnel-ws", "tunnel-wss"]
LOADS = [0, 1, 4]


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def load(file):
    cases = defaultdict(list)  # (path, downloads) -> [result]
    errors = []
    with open(file) as lines:
        for line in lines:
            item = json.loads(line)
            if item["result"] is None:
                errors.append(f"round {item['round']}, {item['path']}, {item['downloads']} downloads: {item['error']}")
            cases[(item["path"], item["downloads"])].append(item["result"])
    return cases, errors


def figures(results):
    """The medians over rounds of one case; None where a round failed."""
    if not results or any(r is None for r in results):
        return None
    f = {}
    for key in ("p50_ms", "p95_ms", "p99_ms", "max_ms"):
        f["tcp_" + key] = median([r["tcp"][key] for r in results])
    f["tcp_answered"] = sum(r["tcp"]["answered"] for r in results)
    f["tcp_sent"] = sum(r["tcp"]["sent"] for r in results)
    if all(r["udp"] for r in results):
        f["udp_answered"] = sum(r["udp"]["answered"] for r in results)
        f["udp_sent"] = sum(r["udp"]["sent"] for r in results)
        f["udp_p50_ms"] = median([r["udp"]["p50_ms"] for r in results])
        f["udp_p99_ms"] = median([r["udp"]["p99_ms"] for r in results])
    rates = [r["downloads_mbps"] for r in results]
    if rates[0]:
        f["mbps"] = median([sum(r) for r in rates])
        f["share"] = median([min(r) / max(r) if max(r) > 0 else 0 for r in rates])
        f["spread"] = median([max(abs(x / statistics.mean(r) - 1) for x in r) if statistics.mean(r) > 0 else 1
                              for r in rates])
    return f


def ms(value):
    return "-" if value is None else f"{value:.1f}" if value < 100 else f"{value:.0f}"


def main():
    cases, errors = load(sys.argv[1])
    print(sys.argv[2])
    print()
    header = (f"{'path':<22}{'downloads':>9} | {'TCP ping p50':>12}{'p95':>8}{'p99':>8}{'max':>8}"
              f"{'answered':>12} | {'UDP answered':>14}{'p50':>8}{'p99':>8} | {'download Mbit/s':>15}{'min/max':>8}")
    print(header)
    print("-" * len(header))
    table = {}
    for path, title in PATHS:
        for n in LOADS:
            if (path, n) not in cases:
                continue
            f = figures(cases[(path, n)])
            table[(path, n)] = f
            if f is None:
                print(f"{title:<22}{n:>9} | failed, see below")
                continue
            tcp = f"{f['tcp_answered']}/{f['tcp_sent']}"
            udp = f"{f['udp_answered']}/{f['udp_sent']}" if "udp_sent" in f else "no UDP"
            rate = f"{f['mbps']:.1f}" if "mbps" in f else ""
            share = f"{f['share']:.2f}" if "share" in f and n > 1 else ""
            print(f"{title:<22}{n:>9} | {ms(f['tcp_p50_ms']):>12}{ms(f['tcp_p95_ms']):>8}{ms(f['tcp_p99_ms']):>8}"
                  f"{ms(f['tcp_max_ms']):>8}{tcp:>12} | {udp:>14}{ms(f.get('udp_p50_ms')):>8}"
                  f"{ms(f.get('udp_p99_ms')):>8} | {rate:>15}{share:>8}")
    print()
    print("round trips in ms (median over rounds; a TCP ping not back 5 s after the case counts at its age);")
    print("answered: pings answered of those sent after the warm-up, all rounds together")
    print()

    def get(path, n, key):
        f = table.get((path, n))
        return None if f is None else f.get(key)

    def line(met, text):
        print(f"{'met    ' if met else 'NOT met'}  {text}")

    for tunnel in TUNNELS:
        if not any((tunnel, n) in table for n in LOADS):
            continue
        name = tunnel.replace("tunnel-", "")
        for n in (1, 4):
            mine, direct, ssh = (get(p, n, "tcp_p99_ms") for p in (tunnel, "direct", "ssh"))
            answered, sent = get(tunnel, n, "tcp_answered"), get(tunnel, n, "tcp_sent")
            if None in (mine, direct):
                line(False, f"{name}, {n} download(s): TCP ping p99 ≤ 1.2 × direct + 5 ms (no figure)")
            else:
                bound = 1.2 * direct + 5
                line(mine <= bound and answered == sent,
                     f"{name}, {n} download(s): TCP ping p99 {ms(mine)} ms ≤ 1.2 × direct {ms(direct)} + 5 = "
                     f"{ms(bound)} ms ({answered}/{sent} answered)")
            if None in (mine, ssh):
                line(False, f"{name}, {n} download(s): TCP ping p99 ≥ 10× better than ssh -R (no figure)")
            else:
                line(ssh >= 10 * mine, f"{name}, {n} download(s): TCP ping p99 {ms(mine)} ms, ssh -R {ms(ssh)} ms: "
                                       f"{ssh / mine:.2f}× better (≥ 10× wanted)")
        for n in (1, 4):
            mine, direct = get(tunnel, n, "udp_p99_ms"), get("direct", n, "udp_p99_ms")
            answered, sent = get(tunnel, n, "udp_answered"), get(tunnel, n, "udp_sent")
            if None in (direct, answered) or not sent:
                line(False, f"{name}, {n} download(s): UDP ping ≥ 99 % answered, p99 ≤ 1.2 × direct + 5 ms (no figure)")
            else:
                bound = 1.2 * direct + 5
                line(answered >= 0.99 * sent and mine is not None and mine <= bound,
                     f"{name}, {n} download(s): UDP ping {100 * answered / sent:.1f} % answered ({answered}/{sent}, "
                     f"≥ 99 % wanted), p99 {ms(mine)} ms ≤ 1.2 × direct {ms(direct)} + 5 = {ms(bound)} ms")
        for n in (1, 4):
            mine, direct = get(tunnel, n, "mbps"), get("direct", n, "mbps")
            if None in (mine, direct) or direct == 0:
                line(False, f"{name}, {n} download(s): throughput ≥ 0.95 × direct (no figure)")
            else:
                line(mine >= 0.95 * direct, f"{name}, {n} download(s): throughput {mine:.1f} Mbit/s = "
                                            f"{mine / direct:.2f} × direct {direct:.1f} (≥ 0.95 wanted)")
        spread, share = get(tunnel, 4, "spread"), get(tunnel, 4, "share")
        if spread is None:
            line(False, f"{name}: 4 downloads within ±20 % of each other (no figure)")
        else:
            line(spread <= 0.2, f"{name}: 4 downloads within ±20 % of their mean: the farthest "
                                f"{100 * spread:.0f} % off, min/max {share:.2f}")
    if errors:
        print()
        print("failed cases:")
        for error in errors:
            print("  " + error)
    return 0


if __name__ == "__main__":
    sys.exit(main())
