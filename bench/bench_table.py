#!/usr/bin/env python3
"""The table of scripts/bench: per figure and path the median over rounds and
the ratio to direct measured in the same round (the median of the per-round
ratios); what a GiB of the stream costs the agent against one socat process;
then one line per target saying met or not met.

Usage: bench_table.py RESULTS.jsonl [PLAYERS], PLAYERS naming the players run
when it is not 256 players x 1 MiB.

Input: JSON lines {"round", "path", "figure", "value", "error"}; round 0
holds what is measured once (the agents' idle memory). The path socat-1 (one
socat process) has only the stream and its cost. A value of null is a failed
measurement: its error is listed under the table and the target that needs it
is not met.
"""

import json
import statistics
import sys
from collections import defaultdict

PATHS = [
    ("direct", "direct"),
    ("socat-8", "socat chain 8 KiB"),
    ("socat-128", "socat chain 128 KiB"),
    ("socat-1", "one socat process 128 KiB"),
    ("ssh-chacha20", "ssh -R chacha20"),
    ("ssh-aes128", "ssh -R aes128-gcm"),
    ("tunnel-ws", "tunnel ws"),
    ("tunnel-wss", "tunnel wss"),
]
SOCAT = ["socat-8", "socat-128"]  # the chains; socat-1 is the CPU reference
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
    "http_rps": ("wrk against nginx, 4 KiB page, 64 connections", "k req/s", 1e-3, True),
    "udp_p50_us": ("UDP echo 1200 B at 20,000/s, p50", "µs", 1, False),
    "udp_loss": ("UDP echo 1200 B at 20,000/s, loss", "%", 100, False),
    "udp_light_p50_us": ("UDP echo 1200 B at 2,000/s, p50", "µs", 1, False),
    "udp_light_loss": ("UDP echo 1200 B at 2,000/s, loss", "%", 100, False),
    "rss_peak_mib": ("agent resident set, peak during the players", "MiB", 1, False),
}
UDP = ("udp_p50_us", "udp_loss", "udp_light_p50_us", "udp_light_loss")
NOT_POSSIBLE = {(figure, p) for figure in UDP for p in SSH}
NO_RATIOS = ("udp_loss", "udp_light_loss", "rss_peak_mib")

# What a GiB of the stream costs: (title, unit shown, scale, socat-1's
# figure, [(figure, whose)]), each against socat-1 in the same round.
COSTS = [
    ("CPU time per GiB of the stream, user + system", "s", 1, "cpu_s_per_gib",
     [("agent_cpu_s_per_gib", "agent"), ("relay_cpu_s_per_gib", "devstack relay")]),
    ("context switches per GiB of the stream, voluntary + involuntary", "thousands", 1e-3, "cs_per_gib",
     [("agent_cs_per_gib", "agent")]),
]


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


def ratio_median(values, figure, path, against, rounds, their_figure=None):
    """Median over rounds of path / against; `against` is a list of paths whose
    better one counts in each round, in their_figure when it is another one.
    None when no round has both."""
    higher = FIGURES[figure][3] if figure in FIGURES else False
    ratios = []
    for r in rounds:
        mine = value(values, figure, path, r)
        theirs = best(values, their_figure or figure, against, r, higher)
        if mine is not None and theirs:
            ratios.append(mine / theirs)
    return statistics.median(ratios) if ratios else None


def median_of(numbers):
    found = [n for n in numbers if n is not None]
    return statistics.median(found) if found else None


def median(values, figure, path, rounds):
    return median_of(value(values, figure, path, r) for r in rounds)


def complete(values, figure, path, rounds):
    return all(value(values, figure, path, r) is not None for r in rounds)


def fmt(number, digits=3):
    return "—" if number is None else f"{number:.{digits}g}"


def print_table(values, rounds):
    print(f"{'figure / path':<46} {'median':>10} {'/direct':>8} {'/socat':>8} {'/ssh':>8}")
    for figure, (title, unit, scale, higher) in FIGURES.items():
        if not any(measured == figure for measured, _ in values):
            continue  # left out of this run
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
            if figure in NO_RATIOS:
                cells += ["", "", ""]
            else:
                cells.append(fmt(ratio_median(values, figure, path, ["direct"], rounds)))
                cells.append(fmt(ratio_median(values, figure, path, SOCAT, rounds)) if path in TUNNELS else "")
                ssh_possible = path in TUNNELS and not figure.startswith("udp")
                cells.append(fmt(ratio_median(values, figure, path, SSH, rounds)) if ssh_possible else "")
            failed = "" if complete(values, figure, path, rounds) else "  (failed in some rounds)"
            print(f"  {label:<44} {cells[0]:>10} {cells[1]:>8} {cells[2]:>8} {cells[3]:>8}{failed}")
    print_costs(values, rounds)
    for path in TUNNELS:
        idle = values.get(("rss_idle_mib", path), {}).get(0)
        anon = values.get(("rss_anon_idle_mib", path), {}).get(0)
        if idle is not None:
            print(f"agent idle with one tunnel, {path}: resident set {idle:.1f} MiB,"
                  f" private anonymous memory (RssAnon) {fmt(anon)} MiB")
    print("/socat and /ssh: against the better of the two socat chains or ssh ciphers in the same round;")
    print("/socat-1: against one socat process carrying the same stream in the same round (with its children).")


def print_costs(values, rounds):
    print(f"{'per GiB of the stream':<46} {'median':>10} {'/socat-1':>8}")
    for title, unit, scale, reference, figures in COSTS:
        print(f"{title} ({unit}, lower is better)")
        rows = [("socat-1", reference, dict(PATHS)["socat-1"] + " (with its children)", None)]
        rows += [(path, figure, f"{dict(PATHS)[path]}, {whose}", reference)
                 for path in TUNNELS for figure, whose in figures]
        for path, figure, label, against in rows:
            if (figure, path) not in values:
                continue
            mid = median(values, figure, path, rounds)
            ratio = fmt(ratio_median(values, figure, path, ["socat-1"], rounds, against)) if against else ""
            failed = "" if complete(values, figure, path, rounds) else "  (failed in some rounds)"
            print(f"  {label:<44} {fmt(None if mid is None else mid * scale, 4):>10} {ratio:>8}{failed}")


def verdict(ok):
    return "met" if ok else "NOT met"


# A comparison whose reference paths were all left out of the run
# (BENCH_PATHS): neither met nor missed.
UNMEASURED = "unmeasured"


def both(first, second):
    """Two comparisons of one target line: met when every measured one is."""
    if first == UNMEASURED:
        return second
    if second == UNMEASURED:
        return first
    return first and second


def check(values, rounds, path, figure, against, bound, at_least, their_figure=None):
    """One comparison of a target: (met, '0.62× (≥ 0.45)'), or UNMEASURED."""
    if not any((their_figure or figure, p) in values for p in against):
        return UNMEASURED, f"—× ({'≥' if at_least else '≤'} {bound}, not measured in this run)"
    ratio = ratio_median(values, figure, path, against, rounds, their_figure)
    whole = complete(values, figure, path, rounds) and ratio is not None
    ok = whole and (ratio >= bound if at_least else ratio <= bound)
    return ok, f"{fmt(ratio)}× ({'≥' if at_least else '≤'} {bound})"


def shown_ratio(values, rounds, path, figure, against, their_figure=None):
    """A comparison shown for information: '0.62×'."""
    return f"{fmt(ratio_median(values, figure, path, against, rounds, their_figure))}×"


def percent(loss):
    return "—" if loss is None else f"{loss * 100:.3g} %"


def udp_loss_lines(values, rounds, path):
    """At 20,000/s the loss is below the better socat chain's when the median of
    the per-round differences is below 0, or when nothing was lost at all; at
    2,000/s nothing may be lost in any round."""
    mine = [value(values, "udp_loss", path, r) for r in rounds]
    theirs = [best(values, "udp_loss", SOCAT, r, False) for r in rounds]
    pairs = [(m, t) for m, t in zip(mine, theirs) if m is not None and t is not None]
    below = sum(m < t for m, t in pairs)
    if len(pairs) < len(rounds):
        ok = False
    else:
        ok = all(m == 0 for m, _ in pairs) or statistics.median(m - t for m, t in pairs) < 0
    lines = [(ok, f"UDP 20,000/s: loss {percent(median_of(mine))} below the better socat chain's"
                  f" {percent(median_of(theirs))} (medians; below in {below} of {len(rounds)} rounds)")]
    light = [value(values, "udp_light_loss", path, r) for r in rounds]
    worst = max((loss for loss in light if loss is not None), default=None)
    failed = sum(loss is None for loss in light)
    ok = failed == 0 and all(loss == 0 for loss in light)
    lines.append((ok, f"UDP 2,000/s: loss 0 in every round (worst {percent(worst)}"
                      f"{f', failed in {failed} round(s)' if failed else ''})"))
    return lines


def print_targets(values, rounds):
    print()
    print("targets (ratios are medians of per-round ratios; each tunnel judged on its own; info: not a target)")
    for path in TUNNELS:
        label = dict(PATHS)[path]
        lines = []  # (the figure it rests on, or None: always shown; met; text)

        def add(figure, ok, text):
            lines.append((figure, ok, text))

        # The stream: over ws against direct and socat, over wss against ssh -R;
        # the other comparisons are shown too.
        if path == "tunnel-ws":
            ok, text = check(values, rounds, path, "stream_bps", ["direct"], 0.45, True)
            ok2, text2 = check(values, rounds, path, "stream_bps", SOCAT, 1.0, True)
            add("stream_bps", both(ok, ok2), f"one TCP stream: {text} of direct, {text2} of the better socat chain")
            add("stream_bps", None, "one TCP stream: "
                f"{shown_ratio(values, rounds, path, 'stream_bps', ['ssh-aes128'])} of ssh -R aes128-gcm")
        else:
            ok, text = check(values, rounds, path, "stream_bps", ["ssh-aes128"], 1.5, True)
            add("stream_bps", ok, f"one TCP stream: {text} of ssh -R aes128-gcm")
            add("stream_bps", None, f"one TCP stream: {shown_ratio(values, rounds, path, 'stream_bps', ['direct'])} of"
                f" direct, {shown_ratio(values, rounds, path, 'stream_bps', SOCAT)} of the better socat chain")
        bound = 1.0 if path == "tunnel-ws" else 2.0
        ok, text = check(values, rounds, path, "agent_cpu_s_per_gib", ["socat-1"], bound, False, "cpu_s_per_gib")
        add("agent_cpu_s_per_gib", ok, f"agent CPU per GiB of the stream: {text} of one socat process")
        add("agent_cs_per_gib", None, "agent context switches per GiB of the stream: "
            f"{shown_ratio(values, rounds, path, 'agent_cs_per_gib', ['socat-1'], 'cs_per_gib')}"
            " of one socat process")
        ok, text = check(values, rounds, path, "redis_set_rps", SSH, 1.5, True)
        ok2, text2 = check(values, rounds, path, "redis_get_rps", SSH, 1.5, True)
        add("redis_set_rps", both(ok, ok2), f"redis-benchmark: SET {text}, GET {text2} of the better ssh -R")
        parts, all_ok = [], UNMEASURED
        for figure, bound in (("rtt_p50_us", 0.85), ("rtt_p99_us", 1.0)):
            for against, name in ((SOCAT, "socat"), (SSH, "ssh -R")):
                ok, text = check(values, rounds, path, figure, against, bound, False)
                all_ok = both(all_ok, ok)
                parts.append(f"{figure[4:7]} {text} of {name}")
        add("rtt_p50_us", all_ok, "round trip: " + ", ".join(parts))
        ok, text = check(values, rounds, path, "players_s", SOCAT, 0.5, False)
        add("players_s", ok, f"players: every byte intact in every round, time {text} of the better socat chain")
        for figure, (ok, text) in zip(("udp_loss", "udp_light_loss"), udp_loss_lines(values, rounds, path)):
            add(figure, ok, text)
        ok, text = check(values, rounds, path, "udp_p50_us", SOCAT, 1.0, False)
        add("udp_p50_us", ok, f"UDP 20,000/s: p50 {text} of the better socat chain")
        anon = values.get(("rss_anon_idle_mib", path), {}).get(0)
        add(None, anon is not None and anon <= 4,
            f"memory idle with one tunnel: private anonymous {fmt(anon)} MiB (≤ 4)")
        peaks = [value(values, "rss_peak_mib", path, r) for r in rounds]
        peak = max((p for p in peaks if p is not None), default=None)
        ok = peak is not None and complete(values, "rss_peak_mib", path, rounds) and peak <= 48
        add("rss_peak_mib", ok, f"memory during the players: highest resident set peak {fmt(peak)} MiB (≤ 48)")
        print(f"{label}:")
        for figure, ok, text in lines:
            # A figure left out of this run (BENCH_FIGURES, BENCH_PATHS) is neither met nor missed.
            if (figure and (figure, path) not in values) or ok == UNMEASURED:
                print(f"  {'skipped':<8} {text.split(':')[0]}: not measured in this run")
                continue
            print(f"  {'info' if ok is None else verdict(ok):<8} {text}")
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
