#!/usr/bin/env python3
"""Measures two costs of the door on a real pty:

1. CPU time while a caller sits idle at the command prompt for 10 seconds
   (an idle caller must cost next to nothing on a multi-node host).
2. The number of write calls on the caller's line for a scripted session
   (log-on, enrolment, I, H, ?, Q Y), counted with strace.

Usage: bench/idle_and_writes.py path/to/nightfang [idle-seconds]
"""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import tty

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROMPT = b"\x1b[0;1;32m] :"


def pad(text, width):
    return text[:width].ljust(width)


def make_game_dir(binary):
    """A game directory with the city built by the streetgen beside the
    door binary, the texts and a remote ANSI caller's drop files."""
    d = tempfile.mkdtemp(prefix="nfbench.")
    drop = os.path.join(d, "drop")
    os.mkdir(drop)
    for f in ("HELP", "HELPG", "menu1", "menu1G", "MAP.LST"):
        shutil.copy(os.path.join(ROOT, "data", f), d)
    subprocess.run([os.path.join(os.path.dirname(binary), "streetgen")], cwd=d, input=b"Y\n",
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(d, "bbs.cfg"), "wb") as f:
        f.write(drop.encode() + b"\r\nBench BBS\r\n")
    gap = (pad("SYSOP", 16) + " " * 13).encode() + b"n\0" * 12
    gap = gap.ljust(232, b" ") + pad(drop, 26).encode()
    with open(os.path.join(drop, "GAPBBS.CNF"), "wb") as f:
        f.write(gap)
    lines = ["COM1:", "38400", "8", "1", "N", "Y", "N", "N", "N", "BENCH CALLER",
             "Osaka", "555-0100", "555-0101", "SECRET", "50", "7", "12/01/26",
             "3600", "60", "GR", "0", "N", "1", "1", "12/31/99", "3", "Z",
             "0", "0", "0", "1024"]
    with open(os.path.join(drop, "DOOR.SYS"), "wb") as f:
        f.write("".join(l + "\r\n" for l in lines).encode())
    return d


class Caller:
    def __init__(self, argv, game_dir):
        self.master, slave = pty.openpty()
        tty.setraw(self.master)
        name = os.ttyname(slave)
        env = {"PATH": "/usr/bin:/bin", "DOORCOM": name, "NIGHTFANG_SEED": "1"}
        self.proc = subprocess.Popen(argv + ["bbs.cfg"], cwd=game_dir, env=env,
                                     stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        # Our copy of the door's side stays open, so that the line exists
        # before the door opens it by name; closing the master hangs up.
        self.slave = slave
        self.seen = b""
        self.mark = 0

    def wait_for(self, text, timeout=15):
        deadline = time.monotonic() + timeout
        while True:
            at = self.seen.find(text, self.mark)
            if at >= 0:
                self.mark = at + len(text)
                return
            left = deadline - time.monotonic()
            if left <= 0:
                raise SystemExit("timed out waiting for %r" % text)
            r, _, _ = select.select([self.master], [], [], left)
            if r:
                try:
                    self.seen += os.read(self.master, 65536)
                except OSError:
                    raise SystemExit("line closed waiting for %r" % text)

    def type(self, keys):
        os.write(self.master, keys)

    def session_to_prompt(self):
        self.wait_for(b"To Continue")
        self.type(b" ")
        self.wait_for(b"(1,2,3)? ")
        self.type(b"1\r")
        self.wait_for(b"alias? ")
        self.type(b"n\r")
        self.wait_for(b"To Continue")
        self.type(b" ")
        self.wait_for(PROMPT)

    def finish(self):
        # With page length 0 every line end drops typed-ahead input, so the
        # answer waits for its question.
        self.type(b"Q\r")
        self.wait_for(b"] :")
        self.type(b"Y\r")
        self.wait_for(b"Returning to Bench BBS.")
        self.proc.wait(timeout=15)
        os.close(self.master)
        os.close(self.slave)


def cpu_seconds(pid):
    """CPU time of the process: nanoseconds on the CPU from schedstat when
    the kernel keeps it, otherwise utime + stime in clock ticks."""
    try:
        with open("/proc/%d/schedstat" % pid) as f:
            return int(f.read().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def status_number(pid, name):
    """A number of /proc/PID/status (the first after the name), or 0."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0


def wakeups(pid):
    return status_number(pid, "voluntary_ctxt_switches")


def measure_idle(binary, seconds):
    d = make_game_dir(binary)
    try:
        c = Caller([binary], d)
        c.session_to_prompt()
        t0, w0 = cpu_seconds(c.proc.pid), wakeups(c.proc.pid)
        start = time.monotonic()
        time.sleep(seconds)
        wall = time.monotonic() - start
        t1, w1 = cpu_seconds(c.proc.pid), wakeups(c.proc.pid)
        c.finish()
    finally:
        shutil.rmtree(d)
    return t1 - t0, wall, w1 - w0


def measure_writes(binary):
    if not shutil.which("strace"):
        return None
    d = make_game_dir(binary)
    trace = os.path.join(d, "trace.txt")
    try:
        c = Caller(["strace", "-f", "-o", trace, "-e",
                    "trace=openat,write,writev,pwrite64,sendto,sendmsg", binary], d)
        c.session_to_prompt()
        c.type(b"i\r")
        c.wait_for(PROMPT)
        c.type(b"h\r")
        c.wait_for(b"View it again? ")
        c.type(b"n\r")
        c.wait_for(PROMPT)
        c.type(b"?\r")
        c.wait_for(b"To Continue")
        c.type(b" ")
        c.wait_for(PROMPT)
        c.finish()
        total_bytes = len(c.seen)
        with open(trace) as f:
            text = f.read()
    finally:
        shutil.rmtree(d)
    fds = set(re.findall(r'openat\([^"]*"/dev/pts/\d+".*\) = (\d+)', text))
    calls = 0
    for fd in fds:
        calls += len(re.findall(r"\b(?:write|writev|sendto|sendmsg)\(%s," % fd, text))
    return calls, total_bytes


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    cpu, wall, wake = measure_idle(binary, seconds)
    print("idle at the prompt: %.6f s CPU in %.1f s wall = %.4f%% (%d wake-ups)"
          % (cpu, wall, 100.0 * cpu / wall, wake))
    w = measure_writes(binary)
    if w is None:
        print("write calls: strace not installed")
    else:
        print("scripted session: %d write calls on the caller's line for %d bytes"
              % w)


if __name__ == "__main__":
    main()
