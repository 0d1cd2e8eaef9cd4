#!/usr/bin/env python3
"""The table of scripts/bench: per figure and path the median over rounds and
the ratio to direct measured in the same round (the median of the per-round
ratios), then one line per target saying met or not met.

Usage: bench_table.py RESULTS.jsonl [PLAYERS], PLAYERS naming the players run
when it is not 256 players x 1 MiB.

Input: JSON lines {"round", "path", "figure", "value", "error"}; round 0
holds what is measured once (the agents' idle memory). A value of null is a
failed measurement: its error is listed under the table and the target that
needs it is not met.
"""

import json
import statistics
import sys
from collections import defaultdict

PATHS = [
    ("direct", "direct"),
    ("socat-8", "socat chain 8 KiB"),
    ("socat-128", "socat chain 128 KiB"),
    ("ssh-chacha20", "ssh -R chacha20"),
    ("ssh-aes128", "ssh -R aes128-gcm"),
    ("tunnel-ws", "tunnel ws"),
    ("tunnel-wss", "tunnel wss"),
]
SOCAT = ["socat-8", "socat-128"]
SSH = ["ssh-chacha20", "ssh-aes128"]
TUNNELS = ["tunnel-ws", "tunnel-wss"]

# figure: (title, unit shown, scale from the recorded unit, higher is better)
FIGURES = {
    "stream_bps": ("one TCP stream, iperf3", "Gbit/s", 1e-9, True),
    "rtt_p50_us": ("64-byte round trip p50", "µs", 1, False),
    "rtt_p99_us": ("64-byte round trip p99", "µs", 1, False),
    "players_s": ("256 players x 1 MiB echoed, all intact", "s", 1, False),
    "redis_set_rps": ("redis-benchmark SET, 50 clients", "k req/s", 1e-3, True),
    "redis_get_rps": ("redis-benchmark GET, 50 clients", "k req/s", 1e-3, True),
    "udp_p50_us": ("UDP echo 1200 B at 20,000/s, p50", "µs", 1, False),
    "udp_loss": ("UDP echo 1200 B at 20,000/s, loss", "%", 100, False),
    "udp_light_p50_us": ("UDP echo 1200 B at 2,000/s, p50", "µs", 1, False),
    "agent_cpu_s_per_gib": ("agent CPU during the stream", "s per GiB", 1, False),
    "relay_cpu_s_per_gib": ("devstack relay CPU during the stream", "s per GiB", 1, False),
    "rss_peak_mib": ("agent resident set, peak during the players", "MiB", 1, False),
}
NOT_POSSIBLE = {(figure, p) for figure in ("udp_p50_us", "udp_loss", "udp_light_p50_us") for p in SSH}


def load(file):
    values = defaultdict(dict)  # (figure, path) -> {round: value or None}
    errors = []
    with open(file) as lines:
        for line in lines:
            item = json.loads(line)
            values[(item["figure"], item["path"])][item["round"]] = item["value"]
            if item["value"] is None:
                errors.append(f"round {item['round']}, {item['path']}, {item['figure']}: {item['error']}")
    return values, errors


def rounds_of(values):
    return sorted({r for series in values.values() for r in series if r > 0})


def value(values, figure, path, round_):
    return values.get((figure, path), {}).get(round_)


def best(values, figure, paths, round_, higher):
    """The better of several paths in one round: the stricter comparison."""
    found = [v for v in (value(values, figure, p, round_) for p in paths) if v is not None]
    if not found:
        return None
    return max(found) if higher else min(found)


def ratio_median(values, figure, path, against, rounds):
    """Median over rounds of path / against; `against` is a list of paths whose
    better one counts in each round. None when no round has both."""
    higher = FIGURES[figure][3]
    ratios = []
    for r in rounds:
        mine = value(values, figure, path, r)
        theirs = best(values, figure, against, r, higher)
        if mine is not None and theirs:
            ratios.append(mine / theirs)
    return statistics.median(ratios) if ratios else None


def median(values, figure, path, rounds):
    found = [v for v in (value(values, figure, path, r) for r in rounds) if v is not None]
    return statistics.median(found) if found else None


def complete(values, figure, path, rounds):
    return all(value(values, figure, path, r) is not None for r in rounds)


def fmt(number, digits=3):
    return "—" if number is None else f"{number:.{digits}g}"


def print_table(values, rounds):
    print(f"{'figure / path':<46} {'median':>10} {'/direct':>8} {'/socat':>8} {'/ssh':>8}")
    for figure, (title, unit, scale, higher) in FIGURES.items():
        print(f"{title} ({unit}, {'higher' if higher else 'lower'} is better)")
        for path, label in PATHS:
            if (figure, path) in NOT_POSSIBLE:
                print(f"  {label:<44} {'not possible':>10}")
                continue
            if (figure, path) not in values:
                continue
            mid = median(values, figure, path, rounds)
            shown = None if mid is None else mid * scale
            cells = [fmt(shown, 4)]
            if figure in ("udp_loss", "rss_peak_mib", "agent_cpu_s_per_gib", "relay_cpu_s_per_gib"):
                cells += ["", "", ""]
            else:
                cells.append(fmt(ratio_median(values, figure, path, ["direct"], rounds)))
                cells.append(fmt(ratio_median(values, figure, path, SOCAT, rounds)) if path in TUNNELS else "")
                ssh_possible = path in TUNNELS and not figure.startswith("udp")
                cells.append(fmt(ratio_median(values, figure, path, SSH, rounds)) if ssh_possible else "")
            failed = "" if complete(values, figure, path, rounds) else "  (failed in some rounds)"
            print(f"  {label:<44} {cells[0]:>10} {cells[1]:>8} {cells[2]:>8} {cells[3]:>8}{failed}")
    for path in TUNNELS:
        idle = values.get(("rss_idle_mib", path), {}).get(0)
        if idle is not None:
            print(f"agent resident set idle with one tunnel, {path}: {idle:.1f} MiB")
    print("/socat and /ssh: against the better of the two socat chains or ssh ciphers in the same round.")


def verdict(ok):
    return "met" if ok else "NOT met"


def check(values, rounds, path, figure, against, bound, at_least):
    """One comparison of a target: 'figure 0.62× of X (≥ 0.45): met'."""
    ratio = ratio_median(values, figure, path, against, rounds)
    whole = complete(values, figure, path, rounds) and ratio is not None
    ok = whole and (ratio >= bound if at_least else ratio <= bound)
    return ok, f"{fmt(ratio)}× ({'≥' if at_least else '≤'} {bound})"


def print_targets(values, rounds):
    print()
    print("targets (ratios are medians of per-round ratios; each tunnel judged on its own)")
    for path in TUNNELS:
        label = dict(PATHS)[path]
        lines = []
        ok, text = check(values, rounds, path, "stream_bps", ["direct"], 0.45, True)
        ok2, text2 = check(values, rounds, path, "stream_bps", SOCAT, 1.0, True)
        lines.append((ok and ok2, f"one TCP stream: {text} of direct, {text2} of the better socat chain"))
        ok, text = check(values, rounds, path, "stream_bps", ["ssh-aes128"], 1.5, True)
        lines.append((ok, f"one TCP stream: {text} of ssh -R aes128-gcm"))
        parts, all_ok = [], True
        for figure, bound in (("rtt_p50_us", 0.85), ("rtt_p99_us", 1.0)):
            for against, name in ((SOCAT, "socat"), (SSH, "ssh -R")):
                ok, text = check(values, rounds, path, figure, against, bound, False)
                all_ok &= ok
                parts.append(f"{figure[4:7]} {text} of {name}")
        lines.append((all_ok, "round trip: " + ", ".join(parts)))
        ok, text = check(values, rounds, path, "players_s", SOCAT, 0.5, False)
        lines.append((ok, f"players: every byte intact in every round and {text} of the socat chain"))
        ok, text = check(values, rounds, path, "redis_set_rps", SSH, 1.5, True)
        ok2, text2 = check(values, rounds, path, "redis_get_rps", SSH, 1.5, True)
        lines.append((ok and ok2, f"redis-benchmark: SET {text}, GET {text2} of ssh -R"))
        losses = [value(values, "udp_loss", path, r) for r in rounds]
        no_loss = all(loss == 0 for loss in losses)
        worst = max((loss for loss in losses if loss is not None), default=None)
        ok, text = check(values, rounds, path, "udp_p50_us", SOCAT, 0.85, False)
        lines.append((ok and no_loss,
                      f"UDP: loss in every round 0 (worst {fmt(None if worst is None else worst * 100)} %), p50 {text} of socat"))
        idle = values.get(("rss_idle_mib", path), {}).get(0)
        lines.append((idle is not None and idle <= 8, f"memory idle with one tunnel: {fmt(idle)} MiB (≤ 8)"))
        peaks = [value(values, "rss_peak_mib", path, r) for r in rounds]
        peak = max((p for p in peaks if p is not None), default=None)
        lines.append((peak is not None and peak <= 48, f"memory during the players: highest peak {fmt(peak)} MiB (≤ 48)"))
        print(f"{label}:")
        for ok, text in lines:
            print(f"  {verdict(ok):<8} {text}")
    print("not measured here (see scripts/bench-scaling): memory over a 10-minute run; how CPU per GiB and memory per player grow from 1 to 256 players and from 1 to 20 tunnels")


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: bench_table.py RESULTS.jsonl [PLAYERS]")
    if len(sys.argv) == 3:  # e.g. "32 players x 64 KiB" for a quick run
        title, *rest = FIGURES["players_s"]
        FIGURES["players_s"] = (sys.argv[2] + " echoed, all intact", *rest)
    values, errors = load(sys.argv[1])
    rounds = rounds_of(values)
    print(f"{len(rounds)} round(s); medians over rounds, ratios measured within each round")
    print_table(values, rounds)
    print_targets(values, rounds)
    if errors:
        print()
        print("failed measurements:")
        for error in errors:
            print("  " + error.replace("\n", " | ")[:300])


if __name__ == "__main__":
    main()
