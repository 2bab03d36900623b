#!/usr/bin/env python3
"""Counts the record writes of the save before each prompt, on a real pty.

The game saves the player and the street before each prompt when the last
command changed them, so a hang-up loses at most the command in progress;
a command that changed nothing must write nothing. Three calls, each ended
by a hang-up at the prompt, are traced with strace (pwrite64 on player.dat
and map.dat):

  log-on only                      the writes of the log-on itself
  log-on, then I R L I R L I R L   commands that change nothing
  log-on, then S S S S S           searches (each spends a turn)

and the writes beyond the log-on's are reported for each.

Usage: bench/record_writes.py path/to/nightfang
(streetgen is taken from the same directory.)
"""
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from idle_and_writes import PROMPT, Caller, make_game_dir  # noqa: E402


def traced_call(binary, commands):
    d = make_game_dir(binary)
    trace = os.path.join(d, "trace.txt")
    try:
        c = Caller(["strace", "-f", "-o", trace, "-e", "trace=openat,pwrite64", binary], d)
        c.session_to_prompt()
        for command in commands:
            c.type(command + b"\r")
            c.wait_for(PROMPT)
        os.close(c.master)  # the caller hangs up at the prompt
        c.proc.wait(timeout=15)
        os.close(c.slave)
        with open(trace) as f:
            text = f.read()
    finally:
        shutil.rmtree(d)
    counts = {}
    for name in ("player.dat", "map.dat"):
        fds = set(re.findall(r'openat\([^"]*"[^"]*%s".*\) = (\d+)' % re.escape(name), text))
        counts[name] = sum(len(re.findall(r"\bpwrite64\(%s," % fd, text)) for fd in fds)
    return counts


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    if not shutil.which("strace"):
        raise SystemExit("strace is not installed")
    binary = os.path.abspath(sys.argv[1])
    base = traced_call(binary, [])
    print("log-on only: %d writes of player.dat, %d of map.dat"
          % (base["player.dat"], base["map.dat"]))
    for label, commands in (("9 commands that change nothing", [b"I", b"R", b"L"] * 3),
                            ("5 searches", [b"S"] * 5)):
        got = traced_call(binary, commands)
        print("%s: %d more writes of player.dat, %d more of map.dat"
              % (label, got["player.dat"] - base["player.dat"],
                 got["map.dat"] - base["map.dat"]))


if __name__ == "__main__":
    main()
