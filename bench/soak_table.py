#!/usr/bin/env python3
"""The table of bench/soak: what each run did to the agent and the checks.

Usage: soak_table.py RESULTS.jsonl

RESULTS.jsonl: one JSON object a line with a "kind": idle (kib, fds), run
(name, peak_kib, peak_fds, after_kib, after_fds, bound_kib, formula),
restarts (summary), stopped (hold, side, dropped), stall (during, after,
stalled_kib, reconnected, seconds), udp (wave, result,
fds_after_wave, relay_drops, echo_drops), check
(what, detail, ok) and end (load).
"""

import json
import sys

MIB = 1024


def mib(kib):
    return f"{kib / MIB:.1f}"


def table(header, rows):
    widths = [max(len(str(cell)) for cell in column) for column in zip(header, *rows)]
    line = lambda cells: "  ".join(str(c).ljust(w) for c, w in zip(cells, widths)).rstrip()
    print(line(header))
    print(line(["-" * w for w in widths]))
    for row in rows:
        print(line(row))
    print()


def main(path):
    items = [json.loads(line) for line in open(path) if line.strip()]
    kinds = {}
    for item in items:
        kinds.setdefault(item["kind"], []).append(item)
    idle = kinds["idle"][0]

    print(f"Agent idle: VmRSS {mib(idle['kib'])} MiB, {idle['fds']} descriptors\n")
    rows = [["idle", "", mib(idle["kib"]), "", idle["fds"], mib(idle["kib"]), idle["fds"]]]
    for run in kinds.get("run", []):
        rows.append([run["name"], mib(run["before_kib"]), mib(run["peak_kib"]), mib(run["bound_kib"]), run["peak_fds"],
                     mib(run["after_kib"]), run["after_fds"]])
    table(["run", "RSS before MiB", "peak RSS MiB (VmHWM)", "bound MiB", "peak fds", "after RSS MiB", "after fds"], rows)
    print("Bounds (beyond the RSS before the run):")
    for run in kinds.get("run", []):
        print(f"  {run['name']}: {run['formula']}")
    print()

    for item in kinds.get("restarts", []):
        s = item["summary"]
        last = s["last"]
        rows = [
            ["relay kills and restarts", f"{s['restarts']}, agent back online after {s['back']}"],
            ["slowest back online", f"{s['back_max_s']} s after the relays listened again"],
            ["waves during restarts", s["waves"]],
            ["players completed / cut / corrupted", f"{s['completed']} / {s['cut']} / {s['corrupted']}"],
            ["players unconnected / unfinished", f"{s['unconnected']} / {s['unfinished']}"],
            ["bytes echoed and compared", f"{s['bytes_back'] / 2**30:.2f} GiB"],
            ["last wave (no restart)", f"{last.get('completed', 0)} of {last.get('players', 0)} completed, "
                                       f"{last.get('corrupted', 0)} corrupted, {last.get('seconds', 0):.1f} s"],
        ]
        rows.append(["agent RSS MiB once online after each", ", ".join(map(str, s["rss_mib"]))])
        for name, waits in sorted(s["waits"].items()):
            rows.append([f"reconnect waits of {name} (s)", waits])
        table(["relay restarts under load", ""], rows)

    for item in kinds.get("stopped", []):
        hold, side = item["hold"], item["side"]
        table(["local server stops reading", ""], [
            ["pusher pushed before the drop", f"{hold.get('pushed_max', 0) / 2**20:.1f} MiB, cut: {hold.get('cut', 0)}"],
            ["'could not keep up' lines", item["dropped"]],
            ["other players completed", f"{side.get('completed', 0)} of {side.get('players', 0)}"],
        ])

    for item in kinds.get("stall", []):
        during, after = item["during"], item["after"]
        table(["relay stops reading", ""], [
            ["peak RSS while stalled", f"{mib(item['stalled_kib'])} MiB"],
            ["players during: completed / cut / corrupted / unfinished",
             f"{during.get('completed', 0)} / {during.get('cut', 0)} / {during.get('corrupted', 0)} / "
             f"{during.get('unfinished', 0)}"],
            ["players after: completed", f"{after.get('completed', 0)} of {after.get('players', 0)}"],
            ["tunnel came online again", f"{item['reconnected']} times"],
        ])

    rows = []
    for item in kinds.get("udp", []):
        r = item["result"]
        rows.append([item["wave"], r["peers"], r["answered"], f"{r['back']} / {r['sent']}", r["damaged"],
                     f"{item['relay_drops']} / {item['echo_drops']}", item["fds_after_wave"]])
    if rows:
        table(["udp wave", "peers", "answered", "datagrams back / sent", "damaged",
               "dropped at relay / echo socket", "fds after the wave"], rows)

    checks = kinds.get("check", [])
    table(["check", "result", "figures"],
          [[c["what"], "ok" if c["ok"] else "FAILED", c["detail"]] for c in checks])
    for item in kinds.get("end", []):
        print(f"Load average at the end: {item['load']}")
    return 0 if all(c["ok"] for c in checks) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
