#!/usr/bin/env python3
"""Many callers playing one world at once: 16, 50 and 100 sessions by
default, each on a pty of its own, each enrolling and then typing a seeded
stream of commands (search, street view, stationing, W, I, L), each after
the prompt of the one before.

The callers are driven by bench/session_driver (C++, one thread waiting in
poll), so that the harness is never what the sessions wait for: its own CPU
time is reported beside the doors'. The player limit is raised to the
number of sessions (NIGHTFANG_PLAYER_LIMIT), and a caller turned away ends
the bench with an error.

For each run: commands per second, the p50, p99 and max latency of a
command (from its last key to the next prompt), and from the lock counters
every session writes at its end (NIGHTFANG_LOCK_STATS) the longest wait for
the world lock and the longest hold, each with which section of its
session it was (the first few are log-on's, the last quit's), and the world-lock sections per
command (those of log-on and quit included) beside the reads made without
the lock (no writer was in his section meanwhile), then the CPU time of the
doors per command and the driver's.

The log-on is reported apart too, as every caller logs on at the same
moment: the longest lock wait in a session's log-on (title, player entry,
mail, the first look at the street, and the first prompt's save; every
caller is a newcomer and all of them enrol at once, the harshest burst a
world meets) and the sections a log-on enters on average. A section here
is any the world lock counts: exclusive, shared (a read that found a writer
in his section and so took the lock) or a record section; reads made
without the lock are not sections.

Usage: bench/shared_world.py BUILD_DIR [sessions ...] [--commands N] [--door PATH]
(after `cmake --build BUILD_DIR --target benches`; --door runs another
build of the door on the same worlds, to compare two builds)
"""
import os
import shutil
import subprocess
import sys

import bench_world


def lock_stats(path):
    sections = hold = wait = free = 0
    hold_at = wait_at = "-"
    logon_wait = logon_sections = 0
    logons = 0
    with open(path) as f:
        for line in f:
            fields = line.split()
            values = dict(zip(fields[0::2], (int(v) for v in fields[1::2])))
            sections += values["sections"]
            # Which of the session's sections it was (an older door does
            # not say): the first ones are log-on's, the last quit's.
            if values["longest_hold_ns"] > hold:
                hold, hold_at = values["longest_hold_ns"], "%s of %d" % (
                    values.get("longest_hold_at", "?"), values["sections"])
            if values["longest_wait_ns"] > wait:
                wait, wait_at = values["longest_wait_ns"], "%s of %d" % (
                    values.get("longest_wait_at", "?"), values["sections"])
            free += values.get("lock_free_reads", 0)  # an older door has none
            if "logon_sections" in values:  # nor these
                logons += 1
                logon_sections += values["logon_sections"]
                logon_wait = max(logon_wait, values["logon_longest_wait_ns"])
    logon = {"logon_wait": logon_wait / 1e6 if logons else float("nan"),
             "logon_sections": logon_sections / logons if logons else float("nan")}
    return sections, hold / 1e6, wait / 1e6, free, hold_at, wait_at, logon


def run(build, sessions, commands, door=None):
    driver = os.path.join(build, "bench", "session_driver")
    if not os.path.exists(driver):
        raise SystemExit("build the driver first: cmake --build %s --target benches" % build)
    world = bench_world.make_world(build)
    try:
        for n in range(1, sessions + 1):
            bench_world.make_node(world, n)
        out = subprocess.run([driver, door or os.path.join(build, "nightfang"), world, str(sessions),
                              str(commands)], capture_output=True, text=True)
        if out.returncode != 0:
            raise SystemExit("%d sessions: %s" % (sessions, out.stderr.strip()))
        r = dict(line.split(" ", 1) for line in out.stdout.splitlines())
        sections, hold, wait, free, hold_at, wait_at, logon = lock_stats(
            os.path.join(world, "lock-stats.txt"))
        with open(os.path.join(world, "player.dat"), "rb") as f:
            players = len(f.read()) // 183
        if players != sessions:
            raise SystemExit("%d sessions but %d players enrolled" % (sessions, players))
    finally:
        shutil.rmtree(world)
    done = int(r["commands"])
    wall = float(r["wall_s"])
    return {
        "sessions": sessions, "commands": done, "wall": wall, "rate": done / wall,
        "p50": float(r["p50_ms"]), "p99": float(r["p99_ms"]), "max": float(r["max_ms"]),
        "slowest": r["slowest"], "wait": wait, "hold": hold,
        "wait_at": wait_at, "hold_at": hold_at, "sections": sections / done,
        "free_reads": free / done,
        "door_cpu": float(r["doors_cpu_s"]) / done * 1e6,
        "driver_cpu": float(r["driver_cpu_s"]),
        **logon,
    }


def main():
    args = sys.argv[1:]
    if not args:
        raise SystemExit(__doc__)
    commands = 200
    door = None
    if "--commands" in args:
        i = args.index("--commands")
        commands = int(args[i + 1])
        del args[i:i + 2]
    if "--door" in args:
        i = args.index("--door")
        door = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    build = os.path.abspath(args[0])
    counts = [int(a) for a in args[1:]] or [16, 50, 100]
    results = [run(build, n, commands, door) for n in counts]
    rows = [
        ("sessions", "%d", "sessions"), ("commands", "%d", "commands"),
        ("wall time (s, log-on and quit included)", "%.2f", "wall"),
        ("commands per second", "%.0f", "rate"), ("p50 latency (ms)", "%.2f", "p50"),
        ("p99 latency (ms)", "%.2f", "p99"), ("max latency (ms)", "%.2f", "max"),
        ("slowest command", "%s", "slowest"), ("longest lock wait (ms)", "%.3f", "wait"),
        ("  in the session's section", "%s", "wait_at"),
        ("longest lock wait at log-on (ms)", "%.3f", "logon_wait"),
        ("lock sections per log-on", "%.1f", "logon_sections"),
        ("longest lock hold (ms)", "%.3f", "hold"),
        ("  in the session's section", "%s", "hold_at"),
        ("lock sections per command", "%.2f", "sections"),
        ("reads without a lock per command", "%.2f", "free_reads"),
        ("door CPU per command (us)", "%.0f", "door_cpu"),
        ("driver CPU, whole run (s)", "%.2f", "driver_cpu"),
    ]
    for label, fmt, key in rows:
        print("%-42s" % label + "".join("%12s" % (fmt % r[key]) for r in results))


if __name__ == "__main__":
    main()
