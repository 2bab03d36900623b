#!/usr/bin/env python3
"""The commands that look at every stored player, in a full city and in a
small one: R (the street view), A (the attack scan), W (who is online) and
L (the roster), each typed again and again by one caller at his prompt in
a world of 32,767 stored players and in one of 16.

The stored masters stand in the other streets, but for four of another
clan in the caller's street (A offers each and is answered no); mess.dat
holds 200 letters to other masters (the prompt's mail search reads them
before every command).

For each command: the median and max latency (from its last key to the
next prompt), and the system calls and lock calls (fcntl) of one command,
counted with strace as the difference between a session that runs the
command K times and one that only logs on and quits, divided by K.

Usage: bench/big_world.py BUILD_DIR [repeats]
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import bench_world

COMMANDS = ["R", "A", "W", "L"]
IN_STREET = 4


def text(value, width):
    return value.encode()[:width].ljust(width)


def player(bbs_first, bbs_last, first, last, clan, street):
    return (text("12-24-2026", 10) + text(bbs_first, 16) + text(bbs_last, 16) +
            text(first, 26) + text(last, 26) + struct.pack("<iii", clan, 200, 50) +
            text("Level 1 Ninja Master", 24) + text("KNIFE", 29) +
            struct.pack("<iiiiii", 0, street, 0, 2000, 1, 50000))


def letter(n):
    return (text("Ninja1", 26) + text("X", 26) + text("P%d" % n, 16) + text("X", 16) +
            text("Ninja%d" % n, 26) + text("X", 26) + text("Hello.", 79) + text("", 79) * 4 +
            text("12-24-2026", 10))


def make_city(build, players):
    world = bench_world.make_world(build)
    config = bench_world.make_node(world, 1, "CALLER1 NODE")
    records = [player("CALLER1", "NODE", "Caller", "One", 1, 1)]
    for n in range(2, players + 1):
        street = 1 if n <= IN_STREET + 1 else 2 + n % 199
        records.append(player("P%d" % n, "X", "Ninja%d" % n, "X", 2 + n % 2 if street == 1
                              else 1 + n % 3, street))
    with open(os.path.join(world, "player.dat"), "wb") as f:
        f.write(b"".join(records))
    with open(os.path.join(world, "mess.dat"), "wb") as f:
        f.write(b"".join(letter(2 + n) for n in range(200)))
    return world, config


def command(caller, key):
    """Types the command and answers its questions until the next prompt;
    returns the time from the command's last key to that prompt."""
    caller.type(key.encode() + b"\r")
    sent = time.monotonic()
    while True:
        at_question = caller.seen.find(b"[y/n] ", caller.mark)
        at_prompt = caller.seen.find(bench_world.PROMPT, caller.mark)
        if at_prompt >= 0 and (at_question < 0 or at_prompt < at_question):
            caller.mark = at_prompt + len(bench_world.PROMPT)
            return time.monotonic() - sent
        if at_question >= 0:
            caller.mark = at_question + 6
            caller.type(b"N\r")
            sent = time.monotonic()
            continue
        # Nothing yet: what was searched is passed, but for a tail that may
        # hold the start of a prompt.
        caller.mark = max(caller.mark, len(caller.seen) - 16)
        caller.read_some()


def session(build, world, config, keys, trace=None):
    argv = [os.path.join(build, "nightfang")]
    if trace:
        argv = ["strace", "-f", "-c", "-o", trace] + argv
    c = bench_world.Caller(argv, world, config)
    c.log_on_to_prompt()
    times = [command(c, k) for k in keys]
    c.finish()
    return times


def calls(trace):
    """Total system calls and fcntl calls of an strace -c summary."""
    total = fcntl = 0
    with open(trace) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[-1] == "total":
                total = int(fields[3])
            elif len(fields) >= 5 and fields[-1] == "fcntl":
                fcntl = int(fields[3])
    return total, fcntl


def measure(build, players, repeats):
    world, config = make_city(build, players)
    try:
        results = {}
        for key in COMMANDS:
            times = sorted(session(build, world, config, [key] * repeats))
            results[key] = {"p50": times[len(times) // 2] * 1e3, "max": times[-1] * 1e3}
        if shutil.which("strace"):
            trace = os.path.join(world, "trace.txt")
            session(build, world, config, [], trace)
            base = calls(trace)
            for key in COMMANDS:
                session(build, world, config, [key] * repeats, trace)
                total, fcntl = calls(trace)
                results[key]["calls"] = (total - base[0]) / repeats
                results[key]["fcntl"] = (fcntl - base[1]) / repeats
        return results
    finally:
        shutil.rmtree(world)


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    build = os.path.abspath(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    small = measure(build, 16, repeats)
    large = measure(build, 32767, repeats)
    print("%-8s %26s %26s" % ("command", "16 stored players", "32,767 stored players"))
    print("%-8s %26s %26s" % ("", "p50 / max ms, calls, fcntl", "p50 / max ms, calls, fcntl"))
    for key in COMMANDS:
        cells = []
        for r in (small, large):
            cells.append("%6.2f / %6.2f %5.0f %4.0f" % (r[key]["p50"], r[key]["max"],
                                                      r[key].get("calls", -1),
                                                      r[key].get("fcntl", -1)))
        print("%-8s %26s %26s" % (key, cells[0], cells[1]))


if __name__ == "__main__":
    main()
