#!/usr/bin/env python3
"""The game server of scripts/bench-shaped, on one port for TCP and UDP.

A TCP connection's first byte picks what it gets: b"d", a download, an
endless stream written as fast as the socket takes it; b"p", an echo of
everything it sends (the ping player's 64-byte records). Every UDP datagram
goes back to its sender. One thread and non-blocking sockets, so that an echo
waits for nothing but its turn in the loop.

Usage: shaped_game_server.py [--bind ADDRESS] --port PORT
Prints "port N" once it listens; runs until SIGINT or SIGTERM.
"""

import argparse
import selectors
import signal
import socket
import sys

CHUNK = memoryview(bytes(256 * 1024))


class Connection:
    def __init__(self, sock):
        self.sock = sock
        self.mode = None  # b"d" or b"p" once the first byte came
        self.pending = b""  # echo bytes the socket did not take yet


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    args = parser.parse_args()

    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.bind, args.port))
    listener.listen(128)
    listener.setblocking(False)
    datagrams = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    datagrams.bind((args.bind, args.port))
    datagrams.setblocking(False)

    chooser = selectors.DefaultSelector()
    chooser.register(listener, selectors.EVENT_READ, "accept")
    chooser.register(datagrams, selectors.EVENT_READ, "udp")
    stopping = []
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, lambda *_: stopping.append(True))
    print(f"port {args.port}", flush=True)

    def close(connection):
        chooser.unregister(connection.sock)
        connection.sock.close()

    def want(connection, writing):
        events = selectors.EVENT_READ | (selectors.EVENT_WRITE if writing else 0)
        chooser.modify(connection.sock, events, connection)

    while not stopping:
        try:
            ready = chooser.select(timeout=0.5)
        except InterruptedError:
            continue
        for key, events in ready:
            if key.data == "accept":
                try:
                    sock, _ = listener.accept()
                except BlockingIOError:
                    continue
                sock.setblocking(False)
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                chooser.register(sock, selectors.EVENT_READ, Connection(sock))
                continue
            if key.data == "udp":
                while True:
                    try:
                        data, peer = datagrams.recvfrom(65536)
                    except BlockingIOError:
                        break
                    try:
                        datagrams.sendto(data, peer)
                    except (BlockingIOError, OSError):
                        pass  # a full queue loses the datagram, as a network would
                continue
            connection = key.data
            try:
                if events & selectors.EVENT_READ:
                    data = connection.sock.recv(65536)
                    if not data:
                        close(connection)
                        continue
                    if connection.mode is None:
                        connection.mode, data = data[:1], data[1:]
                        if connection.mode == b"d":
                            want(connection, True)
                        elif connection.mode != b"p":
                            close(connection)
                            continue
                    if connection.mode == b"p" and data:
                        connection.pending += data
                        events |= selectors.EVENT_WRITE
                if events & selectors.EVENT_WRITE:
                    if connection.mode == b"d":
                        while connection.sock.send(CHUNK) == len(CHUNK):
                            pass
                    elif connection.pending:
                        sent = connection.sock.send(connection.pending)
                        connection.pending = connection.pending[sent:]
                        want(connection, bool(connection.pending))
            except BlockingIOError:
                pass
            except OSError:
                close(connection)
    return 0


if __name__ == "__main__":
    sys.exit(main())
