#!/usr/bin/env python3
"""Measures the door's peak memory (VmHWM) when its drop file is huge.

For each case a game directory gets a DOOR.SYS of SIZE megabytes: either
its 31 lines followed by short lines, or its 31 lines with line 12 made
SIZE megabytes long. The door runs on a pty; once the caller sees the
title (the drop file is read by then) its peak resident memory is read
from /proc and the door is ended. A normal DOOR.SYS is the baseline.

Usage: bench/drop_file_memory.py path/to/nightfang [SIZE-MB]
"""
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import tty

import idle_and_writes

LINES = ["COM1:", "38400", "8", "1", "N", "Y", "N", "N", "N", "BENCH CALLER",
         "Osaka", "555-0100", "555-0101", "SECRET", "50", "7", "12/01/26",
         "3600", "60", "GR", "0", "N", "1", "1", "12/31/99", "3", "Z",
         "0", "0", "0", "1024"]


def make_game_dir(binary, door_sys):
    """The benchmark's usual game directory with DOOR.SYS written anew."""
    d = idle_and_writes.make_game_dir(binary)
    with open(os.path.join(d, "drop", "DOOR.SYS"), "wb") as f:
        door_sys(f)
    return d


def plain(f):
    f.write("".join(l + "\r\n" for l in LINES).encode())


def short_lines(size):
    def write(f):
        plain(f)
        chunk = b"0\r\n" * (1 << 18)
        for _ in range(size * (1 << 20) // len(chunk)):
            f.write(chunk)
    return write


def long_line(size):
    def write(f):
        for n, line in enumerate(LINES, 1):
            f.write(line.encode())
            if n == 12:
                for _ in range(size):
                    f.write(b" " * (1 << 20))
            f.write(b"\r\n")
    return write


def peak_kb(door, game_dir):
    master, slave = pty.openpty()
    tty.setraw(master)
    env = {"PATH": "/usr/bin:/bin", "DOORCOM": os.ttyname(slave), "NIGHTFANG_SEED": "1"}
    proc = subprocess.Popen([door, "bbs.cfg"], cwd=game_dir, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    seen = b""
    deadline = time.monotonic() + 60
    try:
        while b"Press [" not in seen and time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 1)
            if ready:
                seen += os.read(master, 65536)
        with open("/proc/%d/status" % proc.pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return -1
    finally:
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        os.close(master)
        os.close(slave)


def main():
    door = os.path.abspath(sys.argv[1])
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    cases = [("normal DOOR.SYS", plain),
             ("%d MB of short lines" % size, short_lines(size)),
             ("one line of %d MB" % size, long_line(size))]
    print("%-26s %12s" % ("DOOR.SYS", "peak memory"))
    for name, writer in cases:
        d = make_game_dir(door, writer)
        try:
            print("%-26s %9.1f MB" % (name, peak_kb(door, d) / 1024.0))
        finally:
            shutil.rmtree(d)


if __name__ == "__main__":
    main()
