#!/usr/bin/env python3
"""A relay that misbehaves, against one tunnel of the engine (tunnel_driver)
in a process of its own, whose memory and descriptors are read from /proc
while it runs. One line of JSON per case on standard output.

  hostile_relay.py DRIVER CASE [--seconds S] [--players N]

Cases:
  pings       the relay stops reading and sends WebSocket pings as fast as
              the connection takes them
  connects    the relay stops reading; 256 players are opened against a
              local server that never reads, then "connect" after "connect"
              beyond the cap, each owed a "close"
  lingering   N players (40) each get 7 MiB for a local server that never
              reads, then the relay closes them; the relay reads what the
              agent sends
  stuck       the same N players (40) stay open: their server never reads
  logs        the relay sends frames the agent ignores with a log line each,
              as fast as it reads them, while the driver's output (the
              events) goes to a pipe that nobody reads

Only 127.0.0.1 is used; every process and socket made here ends with it.
"""

import argparse
import base64
import hashlib
import json
import os
import socket
import struct
import subprocess
import sys
import threading
import time

MIB = 1 << 20
GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def status_of(pid):
    """VmRSS and VmHWM in MiB and the open descriptors of `pid`."""
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                fields[name] = int(value.split()[0]) / 1024
    fields["fds"] = len(os.listdir(f"/proc/{pid}/fd"))
    return fields


class Sampler(threading.Thread):
    """The peak of the driver's resident memory and descriptors."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.peak_rss = 0.0
        self.peak_fds = 0
        self.done = threading.Event()

    def run(self):
        while not self.done.is_set():
            try:
                now = status_of(self.pid)
            except OSError:
                return
            self.peak_rss = max(self.peak_rss, now["VmRSS"])
            self.peak_fds = max(self.peak_fds, now["fds"])
            self.done.wait(0.05)


def frame(opcode, payload):
    """One whole unmasked frame, as a server sends it."""
    size = len(payload)
    if size < 126:
        head = struct.pack("!BB", 0x80 | opcode, size)
    elif size < 1 << 16:
        head = struct.pack("!BBH", 0x80 | opcode, 126, size)
    else:
        head = struct.pack("!BBQ", 0x80 | opcode, 127, size)
    return head + payload


def read_exactly(sock, size):
    data = b""
    while len(data) < size:
        piece = sock.recv(size - len(data))
        if not piece:
            raise ConnectionError("the agent closed the connection")
        data += piece
    return data


def read_frame(sock):
    """(opcode, payload) of the agent's next frame, which is masked."""
    first, second = read_exactly(sock, 2)
    size = second & 0x7F
    if size == 126:
        size = struct.unpack("!H", read_exactly(sock, 2))[0]
    elif size == 127:
        size = struct.unpack("!Q", read_exactly(sock, 8))[0]
    mask = read_exactly(sock, 4)
    payload = bytearray(read_exactly(sock, size))
    for i in range(size):
        payload[i] ^= mask[i % 4]
    return first & 0x0F, bytes(payload)


def accept_agent(listener):
    """The agent's WebSocket, registered and told its public port."""
    sock, _ = listener.accept()
    head = b""
    while b"\r\n\r\n" not in head:
        piece = sock.recv(4096)
        if not piece:
            raise ConnectionError("no handshake")
        head += piece
    key = next(line.split(b":", 1)[1].strip() for line in head.split(b"\r\n")
               if line.lower().startswith(b"sec-websocket-key:"))
    accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
    sock.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    opcode, payload = read_frame(sock)
    if opcode != 1 or json.loads(payload).get("type") != "register":
        raise ConnectionError("no registration")
    sock.sendall(frame(1, json.dumps({"type": "port", "port": 40000, "bin": 1}).encode()))
    return sock


def hung_server():
    """A local server that accepts and never reads."""
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    server.bind(("127.0.0.1", 0))
    server.listen(1024)
    accepted = []

    def accept_all():
        while True:
            try:
                accepted.append(server.accept()[0])
            except OSError:
                return
    threading.Thread(target=accept_all, daemon=True).start()
    return server, accepted


def drain(sock):
    """Reads and drops whatever the agent sends, until it closes."""
    def run():
        try:
            while sock.recv(1 << 16):
                pass
        except OSError:
            pass
    threading.Thread(target=run, daemon=True).start()


def send_for(sock, seconds, next_frame):
    """Sends frames as fast as the connection takes them; how many went."""
    sock.setblocking(False)
    sent = 0
    pending = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if not pending:
            pending = next_frame(sent)
        try:
            n = sock.send(pending)
        except BlockingIOError:
            time.sleep(0.001)
            continue
        except OSError:
            break
        pending = pending[n:]
        if not pending:
            sent += 1
    return sent


def conn_of(i):
    return f"{i:032x}"


def case_pings(sock, _server_port, args):
    sent = send_for(sock, args.seconds, lambda i: frame(9, struct.pack("!Q", i)))
    return {"pings sent": sent}


def case_connects(sock, _server_port, args):
    def connect(i):
        return frame(1, json.dumps({"type": "connect", "conn": conn_of(i)}).encode())
    sent = send_for(sock, args.seconds, connect)
    return {"connects sent": sent}


def give_players(sock, args, close):
    drain(sock)
    chunk = b"x" * MIB
    for i in range(args.players):
        conn = conn_of(i)
        sock.sendall(frame(1, json.dumps({"type": "connect", "conn": conn}).encode()))
        binary = bytes([1]) + bytes.fromhex(conn) + chunk
        for _ in range(7):
            sock.sendall(frame(2, binary))
        if close:
            sock.sendall(frame(1, json.dumps({"type": "close", "conn": conn}).encode()))
    time.sleep(args.seconds)
    return {"players": args.players, "MiB sent": 7 * args.players}


def case_lingering(sock, _server_port, args):
    return give_players(sock, args, close=True)


def case_stuck(sock, _server_port, args):
    return give_players(sock, args, close=False)


def case_logs(sock, _server_port, args):
    drain(sock)
    malformed = frame(1, b'{"type":"notice","seconds":-1}')
    sent = send_for(sock, args.seconds, lambda i: malformed)
    return {"frames sent": sent}


CASES = {"pings": case_pings, "connects": case_connects, "lingering": case_lingering, "stuck": case_stuck,
         "logs": case_logs}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("driver")
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--players", type=int, default=40)
    args = parser.parse_args()

    server, _accepted = hung_server()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # The relay's side keeps little in the kernel once it stops reading.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    relay = f"ws://127.0.0.1:{listener.getsockname()[1]}"
    driver = subprocess.Popen([args.driver, "--relay", relay, "--token", "hostile", "--tcp-port",
                               str(server.getsockname()[1]), "--threads", "1"],
                              stdout=subprocess.PIPE if args.case == "logs" else subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        sock = accept_agent(listener)
        time.sleep(0.5)
        idle = status_of(driver.pid)
        sampler = Sampler(driver.pid)
        sampler.start()
        found = CASES[args.case](sock, server.getsockname()[1], args)
        sampler.done.set()
        sampler.join()
        alive = driver.poll() is None
        print(json.dumps({"case": args.case, **found, "idle MiB": round(idle["VmRSS"], 1),
                          "peak MiB": round(sampler.peak_rss, 1),
                          "growth MiB": round(sampler.peak_rss - idle["VmRSS"], 1),
                          "idle fds": idle["fds"], "peak fds": sampler.peak_fds, "driver alive": alive}))
    finally:
        driver.terminate()
        try:
            driver.wait(10)
        except subprocess.TimeoutExpired:
            driver.kill()
            driver.wait()
        listener.close()
        server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
