#!/usr/bin/env python3
"""Measures the door with the sysop's screen (its standard output, a pty)
reading and with that screen stopped as a terminal on XOFF is:

1. The wall time of a scripted session (log-on, enrolment, the help ten
   times, Q Y) for the caller, with the screen read and with it stopped,
   and the door's CPU time for it (its cost of keeping the local screen).
2. With the screen stopped: how long SIGTERM takes to end the door.
3. After a stop: how many bytes redraw the screen once it reads again.
4. The same scripted session without a screen (headless) and standard
   error, where the door's log lines go, on a terminal that is stopped:
   nobody reads what the door says for the BBS's log.

Usage: bench/stalled_screen.py path/to/nightfang
"""
import os
import pty
import resource
import shutil
import signal
import subprocess
import sys
import termios
import threading
import time
import tty

sys.dont_write_bytecode = True  # nothing left behind in bench/
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from idle_and_writes import Caller, PROMPT, make_game_dir  # noqa: E402


class ScreenCaller(Caller):
    """A caller on a pty named by DOORCOM, the door's standard output on a
    second pty: the sysop's screen."""

    def __init__(self, binary, game_dir, on_stderr=False):
        self.master, slave = pty.openpty()
        tty.setraw(self.master)
        self.screen, self.screen_side = pty.openpty()
        if on_stderr:
            termios.tcflow(self.screen_side, termios.TCOOFF)
        env = {"PATH": "/usr/bin:/bin", "DOORCOM": os.ttyname(slave), "NIGHTFANG_SEED": "1"}
        self.proc = subprocess.Popen(
            [binary, "bbs.cfg"], cwd=game_dir, env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL if on_stderr else self.screen_side,
            stderr=self.screen_side if on_stderr else subprocess.DEVNULL)
        self.slave = slave
        self.seen = b""
        self.mark = 0
        self.shown = b""
        self.reading = True
        threading.Thread(target=self._read_screen, daemon=True).start()

    def _read_screen(self):
        while True:
            try:
                data = os.read(self.screen, 65536)
            except OSError:
                return
            if not data:
                return
            self.shown += data

    def help_times(self, n):
        self.type(b"h\r")
        for _ in range(n - 1):
            self.wait_for(b"View it again? ")
            self.type(b"y\r")
        self.wait_for(b"View it again? ")
        self.type(b"n\r")
        self.wait_for(PROMPT)

    def close_screen(self):
        os.close(self.screen_side)
        os.close(self.screen)


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def scripted(binary, stop):
    d = make_game_dir(binary)
    cpu = children_cpu()
    try:
        c = ScreenCaller(binary, d)
        if stop:
            termios.tcflow(c.screen_side, termios.TCOOFF)
        start = time.monotonic()
        c.session_to_prompt()
        c.help_times(10)
        wall = time.monotonic() - start
        redraw = None
        if stop:
            termios.tcflow(c.screen_side, termios.TCOON)
            before = len(c.shown)
            c.type(b"\r")  # any key wakes the door, which draws the screen anew
            c.wait_for(PROMPT)
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and b"\x18" not in c.shown[before:]:
                time.sleep(0.01)
            new = c.shown[before:]
            at = new.find(b"\x18")
            redraw = len(new) - at if at >= 0 else None
        c.finish()
        c.close_screen()
    finally:
        shutil.rmtree(d)
    return wall, redraw, children_cpu() - cpu


def stopped_stderr(binary):
    d = make_game_dir(binary)
    try:
        c = ScreenCaller(binary, d, on_stderr=True)
        start = time.monotonic()
        c.session_to_prompt()
        c.help_times(10)
        wall = time.monotonic() - start
        c.finish()
        c.close_screen()
    finally:
        shutil.rmtree(d)
    return wall


def stop_signal(binary):
    d = make_game_dir(binary)
    try:
        c = ScreenCaller(binary, d)
        termios.tcflow(c.screen_side, termios.TCOOFF)
        c.session_to_prompt()
        start = time.monotonic()
        c.proc.send_signal(signal.SIGTERM)
        c.proc.wait(timeout=30)
        took = time.monotonic() - start
        os.close(c.master)
        os.close(c.slave)
        c.close_screen()
    finally:
        shutil.rmtree(d)
    return took


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    reading, _, cpu = scripted(binary, False)
    stopped, redraw, _ = scripted(binary, True)
    print("scripted session, screen reading: %.3f s (door CPU %.3f s); screen stopped: %.3f s"
          % (reading, cpu, stopped))
    print("SIGTERM with the screen stopped ends the door in %.3f s" % stop_signal(binary))
    print("redraw once the screen reads again: %s bytes" % redraw)
    print("scripted session, headless with standard error stopped: %.3f s" % stopped_stderr(binary))


if __name__ == "__main__":
    main()
