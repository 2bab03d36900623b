#!/usr/bin/env python3
"""Sixteen callers (by default) playing one world at once, each on a pty of
its own, each typing a seeded stream of commands (search, street view,
stationing, W, I, L) and waiting for the prompt after each one.

Reports commands per second over the whole run, the p50 and p99 latency of
a command (from the last key typed to the next prompt), and from the lock
counters every session writes at its end (NIGHTFANG_LOCK_STATS) the number
of world-lock sections, the longest hold and the longest wait for the lock.

Usage: bench/shared_world.py BUILD_DIR [sessions] [commands-per-session]
"""
import os
import pty
import random
import select
import shutil
import subprocess
import sys
import tempfile
import time
import tty

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROMPT = b"\x1b[0;1;32m] :"


def pad(text, width):
    return text[:width].ljust(width)


def make_world(build):
    d = tempfile.mkdtemp(prefix="nfworld.")
    for f in ("HELP", "HELPG", "menu1", "menu1G", "MAP.LST"):
        shutil.copy(os.path.join(ROOT, "data", f), d)
    shutil.copy(os.path.join(build, "weapons.dat"), d)
    subprocess.run([os.path.join(build, "streetgen")], cwd=d, input=b"Y\n",
                   stdout=subprocess.DEVNULL, check=True,
                   env={"PATH": "/usr/bin:/bin", "NIGHTFANG_SEED": "3"})
    return d


def make_node(world, n):
    """A drop directory for node n with its caller's DOOR.SYS."""
    drop = os.path.join(world, "node%d" % n)
    os.mkdir(drop)
    with open(os.path.join(drop, "bbs.cfg"), "wb") as f:
        f.write(drop.encode() + b"\r\nBench BBS\r\n")
    gap = (pad("SYSOP", 16) + " " * 13).encode() + b"n\0" * 12
    gap = gap.ljust(232, b" ") + pad(drop, 26).encode()
    with open(os.path.join(drop, "GAPBBS.CNF"), "wb") as f:
        f.write(gap)
    lines = ["COM1:", "38400", "8", str(n), "N", "Y", "N", "N", "N",
             "CALLER%d NODE" % n, "Osaka", "555-0100", "555-0101", "SECRET", "50",
             "7", "12/01/26", "3600", "60", "GR", "0", "N", "1", "1", "12/31/99",
             "3", "Z", "0", "0", "0", "1024"]
    with open(os.path.join(drop, "DOOR.SYS"), "wb") as f:
        f.write("".join(l + "\r\n" for l in lines).encode())
    return os.path.join(drop, "bbs.cfg")


class Caller:
    def __init__(self, binary, world, n, stats, commands):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.master)
        env = {"PATH": "/usr/bin:/bin", "DOORCOM": os.ttyname(self.slave),
               "NIGHTFANG_SEED": str(n), "NIGHTFANG_LOCK_STATS": stats}
        self.proc = subprocess.Popen([binary, make_node(world, n)], cwd=world, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.seen = b""
        self.mark = 0
        self.random = random.Random(n)
        self.left = commands
        # The enrolment; then every prompt gets the next command.
        self.enrol = [(b"To Continue", b" "), (b"(1,2,3)? ", b"1\r"),
                      (b"alias? ", b"n\r"), (b"To Continue", b" ")]
        self.sent_at = None
        self.last = None
        self.latencies = []
        self.done = False

    def command(self):
        if self.left == 0:
            return b"Q\r"
        self.left -= 1
        return [b"S\r", b"R\r", b"F\r", b"W\r", b"I\r", b"L\r"][self.random.randrange(6)]

    def earliest(self, texts):
        found = [(self.seen.find(t, self.mark), t) for t in texts]
        found = [(at, t) for at, t in found if at >= 0]
        return min(found) if found else (-1, None)

    def feed(self, now):
        """Reads what arrived; types the next keys when their question came."""
        try:
            data = os.read(self.master, 65536)
        except OSError:
            data = b""
        if not data:
            self.done = True
            return
        self.seen += data
        if b"Returning to Bench BBS." in self.seen[self.mark:]:
            self.done = True
            return
        while True:
            enrolling = bool(self.enrol)
            if self.enrol:
                text, keys = self.enrol[0]
                at = self.seen.find(text, self.mark)
                if at < 0:
                    return
                self.enrol.pop(0)
            else:
                at, text = self.earliest([PROMPT, b"stationed in this street? ", b"] :"])
                if at < 0:
                    return
                if text == PROMPT:
                    if self.sent_at is not None:
                        self.latencies.append((now - self.sent_at, self.last))
                    keys = self.command()
                    self.last = keys
                elif text == b"] :":
                    keys = b"Y\r"  # the quit question: only asked at the end
                else:
                    keys = b"%d\r" % self.random.randrange(5)
            self.mark = at + len(text)
            os.write(self.master, keys)
            # The time of a command runs from its last key to the prompt;
            # the enrolment and the quit are not commands.
            self.sent_at = now if not enrolling and keys not in (b"Q\r", b"Y\r") else None


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    build = os.path.abspath(sys.argv[1])
    sessions = int(sys.argv[2]) if len(sys.argv) > 2 else 16
    commands = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    world = make_world(build)
    stats = os.path.join(world, "lock-stats.txt")
    try:
        callers = []
        for n in range(1, sessions + 1):
            callers.append(Caller(os.path.join(build, "nightfang"), world, n, stats, commands))
            # Each reads its own drop directory; the first prompt comes
            # after its title, so all of them start at once.
        start = time.monotonic()
        deadline = start + 300
        while any(not c.done for c in callers):
            live = [c for c in callers if not c.done]
            r, _, _ = select.select([c.master for c in live], [], [], 5)
            now = time.monotonic()
            if now > deadline:
                for c in live:
                    sys.stderr.write(repr(c.seen[-300:]) + "\n")
                raise SystemExit("the sessions did not finish in time")
            for c in live:
                if c.master in r:
                    c.feed(now)
        wall = time.monotonic() - start
        for c in callers:
            c.proc.wait(timeout=15)
            os.close(c.master)
            os.close(c.slave)
        slowest = max((l for c in callers for l in c.latencies), key=lambda l: l[0])
        latencies = sorted(l for c in callers for l, _ in c.latencies)
        sections = hold = wait = 0
        with open(stats) as f:
            for line in f:
                fields = line.split()
                values = dict(zip(fields[0::2], (int(v) for v in fields[1::2])))
                sections += values["sections"]
                hold = max(hold, values["longest_hold_ns"])
                wait = max(wait, values["longest_wait_ns"])
        print("sessions: %d, commands: %d in %.2f s (with log-on and quit)" %
              (sessions, len(latencies), wall))
        print("commands per second: %.0f" % (len(latencies) / wall))
        print("command latency: p50 %.2f ms, p99 %.2f ms, max %.2f ms" %
              (latencies[len(latencies) // 2] * 1e3,
               latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))] * 1e3,
               latencies[-1] * 1e3))
        print("slowest command: %r (answers included)" % slowest[1].decode().strip())
        print("world lock: %d sections, longest hold %.3f ms, longest wait %.3f ms" %
              (sections, hold / 1e6, wait / 1e6))
    finally:
        shutil.rmtree(world)


if __name__ == "__main__":
    main()
