#!/usr/bin/env python3
"""Measures how the door waits and reads, for one or more builds side by
side in one run:

1. An idle caller at the command prompt: wake-ups (voluntary context
   switches) and system calls (traced with strace, when installed) per
   minute, headless and with a sysop's terminal (a pty) as the local
   screen.
2. Latency under load: COMMANDS commands typed key by key ("X", then
   Enter once the echo is back) while a busy process shares the door's
   core; the slowest and the mean time from the Enter to the next prompt.
3. A burst of BURST_MB megabytes typed at once at the prompt on each line
   kind (fd:N, telnet:N, fd:N with DOORCHARSET=utf8, stdio): the door's
   CPU time until it answers and its peak memory. A build that has not
   answered after BURST_TIMEOUT seconds is reported as such.

Usage: bench/waits_and_bursts.py [options] nightfang [nightfang ...]
  --idle SECONDS      idle measurement (default 60)
  --commands N        commands for the latency run (default 10000)
  --burst-mb MB       size of the burst (default 10)
  --burst-timeout S   give up on a burst after S seconds (default 60)
"""
import argparse
import fcntl
import os
import pty
import select
import shutil
import socket
import struct
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from idle_and_writes import (cpu_seconds, make_game_dir, status_number,  # noqa: E402
                             wakeups)

PROMPT = b"\x1b[0;1;32m] :"


def peak_rss_kb(pid):
    return status_number(pid, "VmHWM")


class Door:
    """The door with its caller on one end of a socketpair, named by
    DOORCOM (fd:N, telnet:N or stdio)."""

    def __init__(self, binary, game_dir, doorcom="fd", utf8=False, prefix=(),
                 console=False):
        self.ours, theirs = socket.socketpair()
        if doorcom != "stdio":
            doorcom += ":%d" % theirs.fileno()
        env = {"PATH": "/usr/bin:/bin", "NIGHTFANG_SEED": "1", "DOORCOM": doorcom,
               "TERM": "xterm"}
        if utf8:
            env["DOORCHARSET"] = "utf8"
        stdio = doorcom == "stdio"
        local = subprocess.DEVNULL
        self.screen = None
        if console:
            # The sysop's terminal: a pty of 80 by 25 as standard input and
            # output, its screen kept here.
            self.screen, local = pty.openpty()
            fcntl.ioctl(local, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.proc = subprocess.Popen(
            list(prefix) + [binary, "bbs.cfg"], cwd=game_dir, env=env,
            stdin=theirs if stdio else local, stdout=theirs if stdio else local,
            stderr=subprocess.DEVNULL, pass_fds=() if stdio else (theirs.fileno(),))
        theirs.close()
        if console:
            os.close(local)
            os.set_blocking(self.screen, False)
        self.ours.setblocking(False)
        self.seen = b""
        self.mark = 0

    def pump(self, timeout):
        if self.screen is not None:
            try:
                os.read(self.screen, 1 << 16)
            except (BlockingIOError, OSError):
                pass
        r, _, _ = select.select([self.ours], [], [], timeout)
        if r:
            try:
                data = self.ours.recv(1 << 20)
            except (BlockingIOError, ConnectionResetError):
                return True
            if not data:
                return False
            self.seen += data
        return True

    def wait_for(self, text, timeout=15):
        deadline = time.monotonic() + timeout
        while True:
            at = self.seen.find(text, self.mark)
            if at >= 0:
                self.mark = at + len(text)
                return True
            left = deadline - time.monotonic()
            if left <= 0 or not self.pump(left):
                return False

    def type(self, keys):
        view = memoryview(keys)
        while view:
            try:
                n = self.ours.send(view)
                view = view[n:]
            except BlockingIOError:
                # Read what the door says meanwhile, so that it never
                # blocks on its output.
                select.select([self.ours], [self.ours], [], 1)
                self.pump(0)

    def to_prompt(self):
        for wait, keys in ((b"To Continue", b" "), (b"(1,2,3)? ", b"1\r"),
                           (b"alias? ", b"n\r"), (b"To Continue", b" ")):
            if not self.wait_for(wait):
                raise SystemExit("no %r from the door" % wait)
            self.type(keys)
        if not self.wait_for(PROMPT):
            raise SystemExit("no prompt from the door")

    def end(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.ours.close()
        if self.screen is not None:
            os.close(self.screen)


def idle_run(binary, seconds, console, trace=None):
    """Sits idle at the prompt for seconds; the door's wake-ups meanwhile
    and, under strace, the window's start and end."""
    d = make_game_dir(binary)
    prefix = ["strace", "-f", "-ttt", "-o", trace] if trace else []
    try:
        door = Door(binary, d, prefix=prefix, console=console)
        door.to_prompt()
        # The door is idle once it has flushed the prompt and blocked.
        time.sleep(0.5)
        pid = door.proc.pid
        w0, t0 = wakeups(pid), time.time()
        time.sleep(seconds)
        w1, t1 = wakeups(pid), time.time()
        door.end()
    finally:
        shutil.rmtree(d)
    return w1 - w0, t0, t1


def idle(binary, seconds, console):
    per_minute = 60.0 / seconds
    # Wake-ups without a tracer, whose stops would count as the door's.
    wake, _, _ = idle_run(binary, seconds, console)
    calls = None
    if shutil.which("strace"):
        trace = "/tmp/nfbench-strace.%d" % os.getpid()
        _, t0, t1 = idle_run(binary, seconds, console, trace)
        calls = 0
        with open(trace) as f:
            for line in f:
                parts = line.split(None, 2)
                # A call that another process's event interrupted is
                # written twice; its "resumed" half is not a new call.
                if len(parts) < 3 or parts[2].startswith("<..."):
                    continue
                try:
                    at = float(parts[1])
                except ValueError:
                    continue
                if t0 <= at <= t1 and not parts[2].startswith("+++"):
                    calls += 1
        os.unlink(trace)
    return wake * per_minute, None if calls is None else calls * per_minute


def latency(binary, commands):
    d = make_game_dir(binary)
    busy = None
    try:
        door = Door(binary, d)
        door.to_prompt()
        cpu = sorted(os.sched_getaffinity(door.proc.pid))[0]
        os.sched_setaffinity(door.proc.pid, {cpu})
        busy = subprocess.Popen([sys.executable, "-c", "while True: pass"])
        os.sched_setaffinity(busy.pid, {cpu})
        worst = total = 0.0
        for _ in range(commands):
            door.type(b"X")
            if not door.wait_for(b"X"):
                raise SystemExit("no echo")
            start = time.monotonic()
            door.type(b"\r")
            if not door.wait_for(PROMPT):
                raise SystemExit("no prompt after a command")
            took = time.monotonic() - start
            worst = max(worst, took)
            total += took
            if len(door.seen) > 1 << 20:
                door.seen = door.seen[door.mark:]
                door.mark = 0
        door.end()
    finally:
        if busy:
            busy.kill()
            busy.wait()
        shutil.rmtree(d)
    return worst * 1000, total / commands * 1000


def burst(binary, kind, megabytes, timeout):
    doorcom, utf8 = {"fd": ("fd", False), "telnet": ("telnet", False),
                     "fd+utf8": ("fd", True), "stdio": ("stdio", False)}[kind]
    d = make_game_dir(binary)
    try:
        door = Door(binary, d, doorcom, utf8)
        door.to_prompt()
        pid = door.proc.pid
        c0 = cpu_seconds(pid)
        data = b"x" * (megabytes << 20) + b"\r"
        view = memoryview(data)
        deadline = time.monotonic() + timeout
        answered = False
        while time.monotonic() < deadline:
            if view:
                try:
                    n = door.ours.send(view[:1 << 16])
                    view = view[n:]
                except BlockingIOError:
                    select.select([door.ours], [door.ours], [], 0.5)
            else:
                door.pump(0.5)
            door.pump(0)
            if not view and door.seen.find(PROMPT, door.mark) >= 0:
                answered = True
                break
        cpu = cpu_seconds(pid) - c0
        rss = peak_rss_kb(pid) / 1024.0
        door.end()
    finally:
        shutil.rmtree(d)
    return answered, cpu, rss


def main():
    p = argparse.ArgumentParser()
    p.add_argument("binaries", nargs="+")
    p.add_argument("--idle", type=float, default=60)
    p.add_argument("--commands", type=int, default=10000)
    p.add_argument("--burst-mb", type=int, default=10)
    p.add_argument("--burst-timeout", type=float, default=60)
    a = p.parse_args()
    binaries = [os.path.abspath(b) for b in a.binaries]
    if not shutil.which("strace"):
        print("strace not installed: system calls are not counted "
              "(apt-get install strace)")
    width = max(len(b) for b in binaries)
    rows = []
    for b in binaries:
        row = {"build": b}
        if a.idle > 0:
            row["wake"], row["calls"] = idle(b, a.idle, False)
            row["wake-tty"], row["calls-tty"] = idle(b, a.idle, True)
        if a.commands > 0:
            row["worst"], row["mean"] = latency(b, a.commands)
        if a.burst_mb > 0:
            for kind in ("fd", "telnet", "fd+utf8", "stdio"):
                row[kind] = burst(b, kind, a.burst_mb, a.burst_timeout)
        rows.append(row)

    if a.idle > 0:
        print("\nidle at the prompt (%g s measured), per minute:" % a.idle)
        print("  %-*s %12s %14s %12s %14s" % (width, "build", "wake-ups", "system calls",
                                              "with tty:", "system calls"))
        for r in rows:
            calls = ["-" if c is None else "%.1f" % c for c in (r["calls"], r["calls-tty"])]
            print("  %-*s %12.1f %14s %12.1f %14s" % (width, r["build"], r["wake"], calls[0],
                                                     r["wake-tty"], calls[1]))
    if a.commands > 0:
        print("\n%d commands typed key by key, a busy process on the door's core:"
              % a.commands)
        print("  %-*s %12s %12s" % (width, "build", "slowest ms", "mean ms"))
        for r in rows:
            print("  %-*s %12.1f %12.2f" % (width, r["build"], r["worst"], r["mean"]))
    if a.burst_mb > 0:
        print("\n%d MB typed in one burst: CPU seconds until the answer / peak MB"
              % a.burst_mb)
        kinds = ("fd", "telnet", "fd+utf8", "stdio")
        print("  %-*s" % (width, "build") + "".join("%30s" % k for k in kinds))
        for r in rows:
            cells = []
            for k in kinds:
                answered, cpu, rss = r[k]
                mark = "" if answered else " (no answer)"
                cells.append("%30s" % ("%.2f s / %.0f MB%s" % (cpu, rss, mark)))
            print("  %-*s" % (width, r["build"]) + "".join(cells))


if __name__ == "__main__":
    main()
