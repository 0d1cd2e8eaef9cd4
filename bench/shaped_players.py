#!/usr/bin/env python3
"""The players of one case of scripts/bench-shaped, all through one path to
bench/shaped_game_server.py: DOWNLOADS players pulling its endless stream, a
TCP ping player sending a 64-byte record every 50 ms that the server echoes,
and (unless --no-udp) a UDP ping player doing the same with datagrams.

Usage: shaped_players.py --host H --port P [--downloads N] [--seconds 20]
                         [--warmup 2] [--no-udp]

Prints one JSON object: per ping player the records sent after the warm-up,
those answered and the round trips' p50/p95/p99/max in ms; per download its
Mbit/s after the warm-up. Pings are sent on the clock, not after an answer,
so that a path that holds them back shows its queue. When the case ends the
downloads close and the pings still out get GRACE seconds to come back; a
TCP ping still out then counts at its age (a lower bound of its round trip)
and as unanswered.

One thread, non-blocking sockets: a receipt is timed when the loop sees it,
as it is on every path of the run.
"""

import argparse
import json
import math
import selectors
import socket
import struct
import sys
import time

INTERVAL = 0.05
RECORD = 64
GRACE = 5.0


def now():
    return time.monotonic_ns()


def percentile(values, share):
    if not values:
        return None
    ordered = sorted(values)  # nearest rank
    return ordered[max(0, math.ceil(share * len(ordered)) - 1)]


def summary(sent, rtts_ms, answered):
    return {
        "sent": sent, "answered": answered,
        "p50_ms": percentile(rtts_ms, 0.50), "p95_ms": percentile(rtts_ms, 0.95),
        "p99_ms": percentile(rtts_ms, 0.99), "max_ms": max(rtts_ms) if rtts_ms else None,
    }


class Ping:
    """Records numbered from 0, each with its send time; answers matched by number."""

    def __init__(self, sock, stream):
        self.sock = sock
        self.stream = stream
        self.sent_at = {}  # number -> send time, for records that count
        self.rtts = {}     # number -> ms
        self.next = 0
        self.received = b""

    def send(self, counts):
        at = now()
        record = struct.pack("!QQ", self.next, at).ljust(RECORD, b"\0")
        if counts:
            self.sent_at[self.next] = at
        self.next += 1
        try:
            sent = self.sock.send(record)
        except BlockingIOError:
            sent = 0
        if self.stream and sent != RECORD:
            raise RuntimeError("the TCP ping's socket buffer is full")

    def read(self):
        arrived = now()
        while True:
            try:
                data = self.sock.recv(65536)
            except BlockingIOError:
                return
            except ConnectionRefusedError:
                if self.stream:
                    raise
                continue  # an ICMP error for an earlier datagram: that one is lost
            if not data:
                raise RuntimeError("the path closed the ping connection")
            self.received = self.received + data if self.stream else data
            while len(self.received) >= RECORD:
                number, at = struct.unpack("!QQ", self.received[:16])
                self.received = self.received[RECORD:] if self.stream else b""
                if number in self.sent_at and number not in self.rtts:
                    self.rtts[number] = (arrived - at) / 1e6

    def outstanding(self):
        return len(self.sent_at) - len(self.rtts)

    def result(self, ended):
        rtts = list(self.rtts.values())
        if self.stream:
            rtts += [(ended - at) / 1e6 for n, at in self.sent_at.items() if n not in self.rtts]
        return summary(len(self.sent_at), rtts, len(self.rtts))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--downloads", type=int, default=0)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--warmup", type=float, default=2)
    parser.add_argument("--no-udp", action="store_true")
    args = parser.parse_args()

    chooser = selectors.DefaultSelector()
    target = (args.host, args.port)

    def tcp(mode):
        sock = socket.create_connection(target, timeout=10)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.sendall(mode)
        sock.setblocking(False)
        return sock

    pings = [Ping(tcp(b"p"), True)]
    if not args.no_udp:
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.connect(target)
        udp.setblocking(False)
        pings.append(Ping(udp, False))
    for ping in pings:
        chooser.register(ping.sock, selectors.EVENT_READ, ping)
    downloads = [tcp(b"d") for _ in range(args.downloads)]
    taken = {sock: 0 for sock in downloads}
    for sock in downloads:
        chooser.register(sock, selectors.EVENT_READ, "download")
    buffer = bytearray(256 * 1024)

    start = now()
    warm = start + int(args.warmup * 1e9)
    end = start + int(args.seconds * 1e9)
    tick = start
    counting = False
    while True:
        moment = now()
        if moment >= end:
            break
        if not counting and moment >= warm:
            counting = True
            taken = {sock: 0 for sock in downloads}
        if moment >= tick:
            for ping in pings:
                ping.send(counting)
            tick += int(INTERVAL * 1e9)
            continue
        for key, _ in chooser.select(timeout=max(0, (min(tick, end) - moment) / 1e9)):
            if key.data == "download":
                try:
                    n = key.fileobj.recv_into(buffer)
                except BlockingIOError:
                    continue
                if n == 0:
                    raise RuntimeError("the path closed a download")
                taken[key.fileobj] += n
            else:
                key.data.read()
    counted = (end - warm) / 1e9
    rates = [taken[sock] * 8 / counted / 1e6 for sock in downloads]
    for sock in downloads:
        chooser.unregister(sock)
        sock.close()

    # The pings still out come back once the downloads' queue has drained.
    deadline = end + int(GRACE * 1e9)
    while any(ping.outstanding() for ping in pings) and now() < deadline:
        for key, _ in chooser.select(timeout=(deadline - now()) / 1e9):
            key.data.read()
    ended = now()
    result = {"tcp": pings[0].result(ended), "udp": pings[1].result(ended) if len(pings) > 1 else None,
              "downloads_mbps": rates}
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (OSError, RuntimeError) as error:
        print(f"shaped_players: {error}", file=sys.stderr)
        sys.exit(1)
