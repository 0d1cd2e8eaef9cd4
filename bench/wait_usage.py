#!/usr/bin/env python3
"""Runs a command and, once it has ended, writes what it cost as one line
"CPU_SECONDS CONTEXT_SWITCHES" to FILE: user + system time and voluntary +
involuntary switches, from wait4. On Linux these include the children the
command itself reaped, such as the processes a forking socat starts per
connection. SIGTERM and SIGINT are passed on to the command.

Usage: wait_usage.py FILE COMMAND...

Exits with the command's status (128 + N when signal N ended it).
"""

import os
import signal
import subprocess
import sys


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: wait_usage.py FILE COMMAND...")
    file, command = sys.argv[1], sys.argv[2:]
    child = subprocess.Popen(command)
    running = True

    def forward(number, _frame):
        # Only while the child is not reaped: its number could be reused after.
        if running:
            os.kill(child.pid, number)

    signal.signal(signal.SIGTERM, forward)
    signal.signal(signal.SIGINT, forward)
    _, status, usage = os.wait4(child.pid, 0)
    running = False
    with open(file, "w") as out:
        out.write(f"{usage.ru_utime + usage.ru_stime:.4f} {usage.ru_nvcsw + usage.ru_nivcsw}\n")
    code = os.waitstatus_to_exitcode(status)
    sys.exit(code if code >= 0 else 128 - code)


if __name__ == "__main__":
    main()
