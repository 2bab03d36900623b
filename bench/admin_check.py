#!/usr/bin/env python3
"""Measures nightfang-admin on the largest world the game can hold: 32767
players, the 200 streets of streetgen with guards in every one, a built
dojo per street and a letter for every player. Reports the wall and CPU
time of `check` on the clean world, of `players` and of a `set`, and of `check --repair` after a
damaged value in every street and every player record, and that the
check after the repair is clean.

Usage: bench/admin_check.py path/to/build
"""
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PLAYERS = 32767


def text(value, width):
    return value.encode()[:width].ljust(width)


def player(n, clan=1, street=1):
    return (text("12-24-2026", 10) + text("P%d" % n, 16) + text("X", 16) +
            text("Ninja%d" % n, 26) + text("X", 26) +
            struct.pack("<iii", clan, 200, 50) + text("Level 1 Ninja Master", 24) +
            text("KNIFE", 29) + struct.pack("<iiiiii", 0, street, 0, 2000, 1, 50000))


def letter(n):
    return (text("Ninja1", 26) + text("X", 26) + text("P%d" % n, 16) + text("X", 16) +
            text("Ninja%d" % n, 26) + text("X", 26) + text("Hello.", 79) + text("", 79) * 4 +
            text("12-24-2026", 10))


def timed(build, game, *args):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    result = subprocess.run([os.path.join(build, "nightfang-admin"), *args], cwd=game,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return result.returncode, wall, cpu


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    game = tempfile.mkdtemp(prefix="nfadmin.")
    try:
        shutil.copy(os.path.join(ROOT, "data", "MAP.LST"), game)
        subprocess.run([os.path.join(build, "streetgen")], cwd=game, input=b"Y\n",
                       stdout=subprocess.DEVNULL, check=True,
                       env=dict(os.environ, NIGHTFANG_SEED="1"))
        with open(os.path.join(game, "player.dat"), "wb") as f:
            f.write(b"".join(player(n) for n in range(1, PLAYERS + 1)))
        with open(os.path.join(game, "mess.dat"), "wb") as f:
            f.write(b"".join(letter(n) for n in range(1, PLAYERS + 1)))
        with open(os.path.join(game, "camps.dat"), "wb") as f:
            f.write(b"".join(text("DOJO%d" % s, 41) + struct.pack("<6i", *[50] * 6)
                             for s in range(1, 201)))
        with open(os.path.join(game, "map.dat"), "r+b") as f:
            for s in range(200):
                f.seek(s * 129 + 64)
                f.write(struct.pack("<iiii", 10, s + 1, s + 1, 1))

        status, wall, cpu = timed(build, game, "check")
        print("check, clean world:           exit %d, %.3f s wall, %.3f s CPU" % (status, wall, cpu))
        for args in (("players",), ("players", "--json"), ("set", str(PLAYERS), "Money=5")):
            status, wall, cpu = timed(build, game, *args)
            print("%-30s exit %d, %.3f s wall, %.3f s CPU" % (" ".join(args) + ":", status, wall, cpu))

        with open(os.path.join(game, "player.dat"), "r+b") as f:
            for n in range(PLAYERS):
                f.seek(n * 183 + 94)
                f.write(struct.pack("<i", 9))  # Clan 9
        with open(os.path.join(game, "map.dat"), "r+b") as f:
            for s in range(200):
                f.seek(s * 129 + 68)
                f.write(struct.pack("<i", PLAYERS + 1))  # GuardOwner beyond player.dat
        status, wall, cpu = timed(build, game, "check")
        print("check, %d problems:        exit %d, %.3f s wall, %.3f s CPU" %
              (PLAYERS + 200, status, wall, cpu))
        status, wall, cpu = timed(build, game, "check", "--repair")
        print("check --repair (with backup): exit %d, %.3f s wall, %.3f s CPU" % (status, wall, cpu))
        status, wall, cpu = timed(build, game, "check")
        print("check after the repair:       exit %d, %.3f s wall, %.3f s CPU" % (status, wall, cpu))
    finally:
        shutil.rmtree(game)


if __name__ == "__main__":
    main()
