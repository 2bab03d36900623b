#!/usr/bin/env python3
"""Private dirty memory of one node: an idle door at its command prompt
beside a C++ program that does nothing but wait (bench/idle_cxx.cc, built
and linked as the door is) and the same in C (bench/idle_c.c). Private
dirty memory is what each further process costs the host: pages no other
process shares.

The numbers come from /proc/PID/smaps_rollup, with a breakdown by mapping
from /proc/PID/smaps. Dirty pages of a freshly linked program file count as
private dirty in a process that maps them until the kernel writes them
back, so the bench syncs first. Where the stack starts within its page
changes from run to run (the kernel places it at random), so a process
differs from the next by a page or two: each figure is the median of
several processes, and its breakdown is that process's.

The do-nothing programs are started as a door is, with a door's
environment and an argument of a door's length: the kernel puts the
arguments and the environment on top of the stack, and a program started
with the bench's own (longer) environment would have its stack reach a page
further more often than the door's, which made the floor look higher than
it is (by up to a page in a median; the bench started them so before).

The three programs are measured in turn, ROUNDS times, so that a round
that the machine's load disturbs shows beside the others. The doors are
measured twice: at the prompt once they have logged on, and at the prompt
again once each has played L, W, R and N (what the commands leave in the
allocator's cache, and the stack their deepest calls touched, stay with
the process).

Usage: bench/node_memory.py BUILD_DIR [ROUNDS]  (after `cmake --build
BUILD_DIR --target benches`; ROUNDS defaults to 3)
"""
import os
import pty
import shutil
import subprocess
import sys
import tempfile
import time

import bench_world


def private_dirty(pid):
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Private_Dirty:"):
                return int(line.split()[1])
    raise SystemExit("no Private_Dirty for %d" % pid)


def breakdown(pid):
    """Private dirty kB by kind of mapping."""
    parts = {}
    name = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5 and ":" in fields[3]:
                path = fields[5] if len(fields) > 5 else "anonymous"
                if path.endswith(("/nightfang", "/idle_cxx")):
                    path = "(the program)"
                name = os.path.basename(path) + " " + fields[1]
            elif fields[0] == "Private_Dirty:" and int(fields[1]) > 0:
                parts[name] = parts.get(name, 0) + int(fields[1])
    return parts


def waiting(pid, program):
    """Waits until the program runs (not the bench's fork) and sleeps."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            exe = os.readlink("/proc/%d/exe" % pid)
            with open("/proc/%d/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            exe, state = "", ""
        if os.path.basename(exe) == os.path.basename(program) and state == "S":
            time.sleep(0.2)
            return
        time.sleep(0.01)
    raise SystemExit("%s did not start" % program)


RUNS = 7


def median(measured):
    return sorted(measured, key=lambda m: m[0])[len(measured) // 2]


def idle_program(path):
    """The median of RUNS processes of the program at path, each started
    as a door is: with a door's environment (PATH, DOORCOM naming a pty,
    NIGHTFANG_SEED) and an argument as long as a door's, so that the
    strings the kernel puts on top of the stack weigh the same."""
    measured = []
    for n in range(1, RUNS + 1):
        master, slave = pty.openpty()
        config = os.path.join(tempfile.gettempdir(), "nfworld.xxxxxxxx", "node%d" % n, "bbs.cfg")
        env = {"PATH": "/usr/bin:/bin", "DOORCOM": os.ttyname(slave), "NIGHTFANG_SEED": str(n)}
        proc = subprocess.Popen([path, config], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            waiting(proc.pid, path)
            measured.append((private_dirty(proc.pid), breakdown(proc.pid)))
        finally:
            proc.kill()
            proc.wait()
            os.close(master)
            os.close(slave)
    return median(measured)


# What a caller does before the second measurement: the listing of the
# masters, who is on line, the street view and the news.
COMMANDS = (b"L\r", b"W\r", b"R\r", b"N\r")


def door_at_prompt(build, nodes=RUNS):
    """The median private dirty memory of `nodes` doors at their prompts,
    all playing one world: once they have logged on, and again once each
    has played COMMANDS."""
    world = bench_world.make_world(build)
    try:
        callers = []
        for n in range(1, nodes + 1):
            c = bench_world.Caller([os.path.join(build, "nightfang")], world,
                                   bench_world.make_node(world, n), seed=n)
            c.enrol_to_prompt()
            callers.append(c)
        time.sleep(0.3)
        measured = [(private_dirty(c.proc.pid), breakdown(c.proc.pid)) for c in callers]
        for c in callers:
            for keys in COMMANDS:
                c.type(keys)
                c.wait_for(bench_world.PROMPT)
        time.sleep(0.3)
        played = [(private_dirty(c.proc.pid), breakdown(c.proc.pid)) for c in callers]
        for c in callers:
            c.finish()
        return median(measured), median(played)
    finally:
        shutil.rmtree(world)


def relocated_data(path):
    """Bytes of the program's data that the loader relocates and then makes
    read-only (its GNU_RELRO segment), and the pages it spans: every one of
    them is dirtied in each process. The linker ends the segment on a page
    boundary, so it spans size / 4096 pages rounded up, and the room left
    is what the data may grow by before it takes another page."""
    out = subprocess.run(["readelf", "-lW", path], capture_output=True, text=True).stdout
    for line in out.splitlines():
        fields = line.split()
        if fields and fields[0] == "GNU_RELRO":
            start, size = int(fields[2], 16), int(fields[5], 16)
            pages = (start + size - 1) // 4096 - start // 4096 + 1 if size else 0
            return size, pages, pages * 4096 - size
    return 0, 0, 0


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    for program in ("idle_cxx", "idle_c", "nightfang"):
        if not os.path.exists(os.path.join(build, program if program == "nightfang"
                                            else os.path.join("bench", program))):
            raise SystemExit("build %s first (cmake --build %s --target benches)" %
                             (program, build))
    os.sync()
    print("private dirty memory per node (kB), the median of %d processes each:" % RUNS)
    print("  round   door at its prompt   C++ program, waiting   C program, waiting   door - C++"
          "   door after %s   its - C++" % " ".join(k.decode().strip() for k in COMMANDS))
    for r in range(1, rounds + 1):
        (door, door_parts), (played, played_parts) = door_at_prompt(build)
        cxx, cxx_parts = idle_program(os.path.join(build, "bench", "idle_cxx"))
        c, _ = idle_program(os.path.join(build, "bench", "idle_c"))
        print("  %5d   %18d   %20d   %18d   %+10d   %18d   %+9d" %
              (r, door, cxx, c, door - cxx, played, played - cxx))
    for name, path in (("door", os.path.join(build, "nightfang")),
                       ("C++ program", os.path.join(build, "bench", "idle_cxx"))):
        size, pages, room = relocated_data(path)
        print("  %-12s relocated start-up data %5d bytes in %d page(s), %4d bytes of room left"
              % (name, size, pages, room))
    print("where it goes in the last round (kB, door at its prompt / after %s / C++ program):"
          % " ".join(k.decode().strip() for k in COMMANDS))
    for name in sorted(set(door_parts) | set(played_parts) | set(cxx_parts),
                       key=lambda n: -max(door_parts.get(n, 0), played_parts.get(n, 0),
                                          cxx_parts.get(n, 0))):
        print("  %-40s %4d / %4d / %4d" % (name, door_parts.get(name, 0),
                                          played_parts.get(name, 0), cxx_parts.get(name, 0)))


if __name__ == "__main__":
    main()
