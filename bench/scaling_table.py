#!/usr/bin/env python3
"""The table of scripts/bench-scaling: how the agent's CPU per GiB and memory
grow with players at once, with tunnels, and over a churn of players.

Usage: scaling_table.py RESULTS.jsonl CHURN.txt

RESULTS.jsonl: one JSON object a line with a "section": meta (date, cores,
load averages, rounds, churn_seconds, sample_every), idle (agent, tunnels,
mib), players and spread (one load each: round, bytes, seconds, cpu_s, ...;
error not null when the load failed), failure (anything else that failed),
sample (t, rss_mib, fds) and after_churn. CHURN.txt: a line per churn run,
"ok COUNT SIZE" or "failed COUNT SIZE MESSAGE".

Exits 1 when any load failed; the failures are listed under the table.
"""

import json
import statistics
import sys
from collections import defaultdict

GIB = 1024**3


def fmt(number, digits=3):
    return "—" if number is None else f"{number:.{digits}g}"


def size_text(n):
    for unit, scale in (("GiB", GIB), ("MiB", 1024**2), ("KiB", 1024)):
        if n >= scale:
            return f"{n / scale:.4g} {unit}"
    return f"{n} B"


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def cpu_per_gib(run):
    return None if run["error"] or run["cpu_s"] is None else run["cpu_s"] / (run["bytes"] / GIB)


def load(path):
    sections = defaultdict(list)
    meta = {}
    with open(path) as lines:
        for line in lines:
            item = json.loads(line)
            if item["section"] == "meta":
                meta.update(item)
            else:
                sections[item["section"]].append(item)
    return meta, sections


def load_churn(path):
    runs = []
    with open(path) as lines:
        for line in lines:
            words = line.rstrip("\n").split(" ", 3)
            runs.append({"ok": words[0] == "ok", "count": int(words[1]), "size": int(words[2]),
                         "error": words[3] if len(words) > 3 else ""})
    return runs


def idle_of(sections, agent, tunnels):
    found = [i["mib"] for i in sections["idle"] if i["agent"] == agent and i["tunnels"] == tunnels]
    return found[0] if found else None


def print_players(sections, failures):
    runs = sections["players"]
    if not runs:
        return
    idle = idle_of(sections, "players", 1)
    counts = sorted({r["count"] for r in runs})
    by = defaultdict(dict)  # count -> round -> run
    for r in runs:
        by[r["count"]][r["round"]] = r
    total = runs[0]["count"] * runs[0]["size"]
    print(f"players at once through one tunnel, {size_text(total)} echoed in all by each run "
          f"(forwarded: both ways, to the server and back)")
    print(f"  {'players':>7} {'each':>9} {'forwarded':>10} {'seconds':>8} {'CPU s':>7} {'CPU s/GiB':>9} "
          f"{'÷1 player':>9} {'RSS before':>10} {'peak MiB':>8} {'÷idle':>6} {'(peak-idle)/player':>18}")
    base_count = counts[0]
    for count in counts:
        rounds = by[count]
        per_round = [cpu_per_gib(r) for r in rounds.values()]
        ratios = []
        for round_, r in rounds.items():
            base = by[base_count].get(round_)
            mine, theirs = cpu_per_gib(r), (cpu_per_gib(base) if base else None)
            if mine is not None and theirs:
                ratios.append(mine / theirs)
        good = [r for r in rounds.values() if not r["error"]]
        # Freed heap kept from an earlier, larger run can only raise a peak:
        # the lowest over rounds is the run's own need.
        lowest = min(good, key=lambda r: r["rss_peak_mib"]) if good else None
        peak = lowest["rss_peak_mib"] if lowest else None
        per_player = None if peak is None or idle is None else (peak - idle) * 1024 / count
        any_run = next(iter(rounds.values()))
        failed = sum(1 for r in rounds.values() if r["error"])
        print(f"  {count:>7} {size_text(any_run['size']):>9} {size_text(any_run['bytes']):>10} "
              f"{fmt(median(r['seconds'] for r in good), 4):>8} {fmt(median(r['cpu_s'] for r in good), 4):>7} "
              f"{fmt(median(per_round), 4):>9} {fmt(median(ratios)):>9} "
              f"{fmt(lowest['rss_before_mib'] if lowest else None, 4):>10} {fmt(peak, 4):>8} "
              f"{fmt(None if peak is None or not idle else peak / idle):>6} "
              f"{fmt(per_player, 4) + ' KiB':>18}"
              + (f"  FAILED in {failed} of {len(rounds)} round(s)" if failed else ""))
        failures += [f"players {count}, round {r['round']}: {r['error']}" for r in rounds.values() if r["error"]]
    print(f"  idle: the agent's resident set with one tunnel before any load, {fmt(idle, 4)} MiB; seconds and CPU: "
          f"medians over rounds; ÷1 player: the median of per-round ratios; peak: the lowest over rounds, with "
          f"the resident set before that run")


def print_tunnels(sections, failures):
    one = idle_of(sections, "tunnels", 1)
    many = [i for i in sections["idle"] if i["agent"] == "tunnels" and i["tunnels"] > 1]
    if one is None or not many:
        return
    many_count, many_mib = many[0]["tunnels"], many[0]["mib"]
    print("tunnels: a fresh agent, its tunnels all to the echo")
    print(f"  {'idle resident set, 1 tunnel':<44} {fmt(one, 4):>8} MiB")
    print(f"  {f'idle resident set, {many_count} tunnels':<44} {fmt(many_mib, 4):>8} MiB  ×{fmt(many_mib / one)} of 1 tunnel")
    print(f"  {'memory per tunnel added':<44} {fmt((many_mib - one) * 1024 / (many_count - 1), 4):>8} KiB")
    runs = sections["spread"]
    if not runs:
        return
    r0 = runs[0]
    print(f"  {r0['loads']} path_load runs at once, each {r0['count']} players x {size_text(r0['size'])} "
          f"({size_text(r0['bytes'])} forwarded in all):")
    by = defaultdict(dict)  # tunnels -> round -> run
    for r in runs:
        by[r["tunnels"]][r["round"]] = r
    for tunnels in sorted(by):
        rounds = by[tunnels]
        good = [r for r in rounds.values() if not r["error"]]
        ratios = []
        for round_, r in rounds.items():
            base = by[1].get(round_)
            mine, theirs = cpu_per_gib(r), (cpu_per_gib(base) if base else None)
            if mine is not None and theirs:
                ratios.append(mine / theirs)
        where = "all through 1 tunnel" if tunnels == 1 else f"one per tunnel over {tunnels}"
        failed = sum(1 for r in rounds.values() if r["error"])
        print(f"    {where:<40} CPU {fmt(median(cpu_per_gib(r) for r in good), 4):>6} s/GiB  "
              f"{fmt(median(r['seconds'] for r in good), 4):>6} s"
              + ("" if tunnels == 1 else f"  CPU/GiB ×{fmt(median(ratios))} of 1 tunnel")
              + (f"  FAILED in {failed} of {len(rounds)} round(s)" if failed else ""))
        failures += [f"{where}, round {r['round']}: {r['error']}" for r in rounds.values() if r["error"]]


def print_churn(meta, sections, churn, failures):
    samples = sorted(sections["sample"], key=lambda s: s["t"])
    after = sections["after_churn"][0] if sections["after_churn"] else None
    if not samples or after is None:
        return
    ok = [r for r in churn if r["ok"]]
    failed = [r for r in churn if not r["ok"]]
    players = sum(r["count"] for r in churn)
    forwarded = sum(2 * r["count"] * r["size"] for r in ok)
    sizes = ", ".join(size_text(s) for s in after["sizes"])
    print(f"churn: {after['seconds']} s of path_load runs, {after['workers']} at a time, each 1 to 64 players "
          f"of {sizes}, each run through one of the {after['tunnels']} tunnels")
    print(f"  runs: {len(churn)}, {len(ok)} with every byte intact, {len(failed)} failed"
          + ("  FAILED" if failed else "") + f"; {players} players; {size_text(forwarded)} forwarded")
    print(f"  agent CPU {fmt(after['cpu_s'], 4)} s, {fmt(after['cpu_s'] / (forwarded / GIB) if forwarded else None, 4)} s/GiB")
    first, last = samples[0], samples[-1]
    high = max(samples, key=lambda s: s["rss_mib"])
    end = last["t"]
    minute_one = [s["rss_mib"] for s in samples if s["t"] < 60]
    minute_last = [s["rss_mib"] for s in samples if s["t"] > end - 60]
    m1, m2 = median(minute_one), median(minute_last)
    print(f"  resident set every {meta.get('sample_every', 10)} s: first {fmt(first['rss_mib'], 4)} MiB, "
          f"highest {fmt(high['rss_mib'], 4)} MiB (at {high['t']} s), last {fmt(last['rss_mib'], 4)} MiB (at {end} s)")
    overlap = "  (the two minutes overlap: the churn was shorter than 2 minutes)" if end < 120 else ""
    print(f"  median of the first minute {fmt(m1, 4)} MiB, of the last minute {fmt(m2, 4)} MiB: "
          f"{m2 - m1:+.2f} MiB, ×{fmt(m2 / m1)}{overlap}")
    fd_high = max(samples, key=lambda s: s["fds"])
    print(f"  open descriptors: first {first['fds']}, highest {fd_high['fds']} (at {fd_high['t']} s), last {last['fds']}")
    print(f"  after the churn, idle: {fmt(after['rss_mib'], 4)} MiB, {after['fds']} descriptors")
    if failed:
        messages = defaultdict(int)
        for r in failed:
            messages[r["error"][:200]] += 1
        failures += [f"churn, {n} run(s): {text}" for text, n in sorted(messages.items(), key=lambda m: -m[1])[:10]]


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: scaling_table.py RESULTS.jsonl CHURN.txt")
    meta, sections = load(sys.argv[1])
    churn = load_churn(sys.argv[2])
    failures = [f"{f['what']}: {f['error']}" for f in sections["failure"]]
    print(f"bench-scaling, {meta.get('date')}: {meta.get('cores')} cores, load average {meta.get('load_start')} "
          f"at the start, {meta.get('load_end')} at the end; everything on 127.0.0.1")
    print(f"{meta.get('rounds')} round(s) of players and tunnels; CPU is the agent's user + system time; "
          f"only the ratios compare across runs")
    print()
    print_players(sections, failures)
    print()
    print_tunnels(sections, failures)
    print()
    print_churn(meta, sections, churn, failures)
    print()
    if failures:
        print("failed:")
        for failure in failures:
            print("  " + failure.replace("\n", " | ")[:600])
        sys.exit(1)
    print("failed: nothing; every load got every byte back")


if __name__ == "__main__":
    main()
