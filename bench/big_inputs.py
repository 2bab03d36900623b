#!/usr/bin/env python3
"""Measures what large input files cost the programs: a 100 MB nightfang.ini
(the door refuses it at its start), a 60 MB news.txt read by command N (a
caller logs on, presses N and quits; the news is kept for 3650 days so that
nothing is pruned first) and the same news pruned to 7 days by
`nightfang-admin news --prune`. Reports wall time, the peak resident memory
of the program (its ru_maxrss) and what it wrote.

Usage: bench/big_inputs.py path/to/build
"""
import datetime
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MB = 1024 * 1024
PROMPT = b"] :"


def make_game(build):
    game = tempfile.mkdtemp(prefix="nfbig.")
    drop = os.path.join(game, "drop")
    os.mkdir(drop)
    for name in ("HELP", "HELPG", "menu1", "menu1G", "MAP.LST"):
        shutil.copy(os.path.join(ROOT, "data", name), game)
    shutil.copy(os.path.join(build, "weapons.dat"), game)
    with open(os.path.join(game, "bbs.cfg"), "wb") as f:
        f.write(drop.encode() + b"\r\nBench BBS\r\n")
    gap = b"SYSOP".ljust(16) + b" " * 13 + b"n\0" * 12
    gap = gap.ljust(232) + drop.encode()[:26].ljust(26)
    with open(os.path.join(drop, "GAPBBS.CNF"), "wb") as f:
        f.write(gap)
    lines = ["COM1:", "38400", "8", "1", "N", "Y", "N", "N", "N", "JANE ROE", "Osaka",
             "555-0100", "555-0101", "SECRET", "50", "7", "12/01/26", "3600", "60", "GR", "0",
             "N", "1", "1", "12/31/99", "3", "Z", "0", "0", "0", "1024"]
    with open(os.path.join(drop, "DOOR.SYS"), "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode())
    subprocess.run([os.path.join(build, "streetgen")], cwd=game, input=b"Y\n",
                   stdout=subprocess.DEVNULL, check=True, env=dict(os.environ, NIGHTFANG_SEED="1"))
    return game


def measured(args, peak_file):
    """args run under GNU time, which writes the program's peak resident kB
    into peak_file: a child of this Python process would count the
    interpreter's own memory as its peak."""
    return ["/usr/bin/time", "-f", "%M", "-o", peak_file, *args]


def read_peak(peak_file):
    with open(peak_file) as f:
        return int(f.read().split()[-1])


def run(args, cwd, env):
    """Runs a program to its end; exit status, wall seconds, peak kB, stderr."""
    peak_file = os.path.join(cwd, "..", os.path.basename(cwd) + ".peak")
    start = time.monotonic()
    proc = subprocess.run(measured(args, peak_file), cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    peak = read_peak(peak_file)
    os.remove(peak_file)
    # GNU time adds a line of its own when the program exits non-zero.
    err = b"".join(line for line in proc.stderr.splitlines(True)
                   if not line.startswith(b"Command exited with non-zero status"))
    return proc.returncode, wall, peak, err


class Caller:
    def __init__(self, sock):
        self.sock = sock
        self.seen = b""
        self.matched = 0

    def wait_for(self, text, seconds=60):
        deadline = time.monotonic() + seconds
        while True:
            at = self.seen.find(text, self.matched)
            if at >= 0:
                self.matched = at + len(text)
                return
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("no %r in %r" % (text, self.seen[-300:]))
            ready, _, _ = select.select([self.sock], [], [], left)
            if ready:
                data = self.sock.recv(65536)
                if not data:
                    raise RuntimeError("line closed before %r" % text)
                self.seen += data

    def type(self, keys):
        self.sock.sendall(keys)


def play_n(build, game, env):
    """A newcomer logs on, presses N and quits: seconds from N to the next
    prompt, the door's peak kB and exit status."""
    ours, theirs = socket.socketpair()
    peak_file = game + ".peak"
    proc = subprocess.Popen(measured([os.path.join(build, "nightfang"), "bbs.cfg"], peak_file),
                            cwd=game, env=dict(env, DOORCOM="stdio"), stdin=theirs,
                            stdout=theirs, stderr=subprocess.DEVNULL)
    theirs.close()
    c = Caller(ours)
    c.wait_for(b"Press [")
    c.type(b" ")
    c.wait_for(b"(1,2,3)? ")
    c.type(b"1\r")
    c.wait_for(b"Do you wish to use an alias? ")
    c.type(b"n\r")
    c.wait_for(b"Your Stats")
    c.wait_for(b"Press [")
    c.type(b" ")
    c.wait_for(PROMPT)
    start = time.monotonic()
    c.type(b"N\r")
    c.wait_for(b"The news of the city")
    c.wait_for(PROMPT)
    seconds = time.monotonic() - start
    c.type(b"q\r")
    c.wait_for(PROMPT)
    c.type(b"y\r")
    status = proc.wait()
    ours.close()
    peak = read_peak(peak_file)
    os.remove(peak_file)
    return seconds, peak, status


def write_news(path, days_ago, size):
    today = datetime.date.today()
    old = (today - datetime.timedelta(days=days_ago)).isoformat()
    chunk = ("%s 08:00 Iron Wall wipes out the guards of Dead Line in street 12.\n" % old).encode()
    chunk *= MB // len(chunk)
    with open(path, "wb") as f:
        for _ in range(size // len(chunk)):
            f.write(chunk)
        f.write(("%s 09:00 Shadow Fox joins The Takomo Klan.\n" % today.isoformat()).encode())


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    game = make_game(build)
    env = {"PATH": "/usr/bin:/bin", "NIGHTFANG_SEED": "7"}
    try:
        ini = os.path.join(game, "nightfang.ini")
        with open(ini, "wb") as f:
            chunk = b"unknown_key = 1\n" * (MB // 16)
            for _ in range(100):
                f.write(chunk)
        status, wall, peak, err = run([os.path.join(build, "nightfang"), "bbs.cfg"], game,
                                      dict(env, DOORCOM="stdio"))
        print("nightfang, 100 MB nightfang.ini: exit %d, %.3f s, peak %d kB, %d lines on "
              "standard error" % (status, wall, peak, err.count(b"\n")))
        os.remove(ini)

        news = os.path.join(game, "news.txt")
        write_news(news, 100, 60 * MB)
        seconds, peak, status = play_n(build, game, dict(env, NIGHTFANG_NEWS_DAYS="3650"))
        print("N, 60 MB news.txt (kept 3650 days): %.1f ms to the next prompt, door peak %d kB, "
              "exit %d" % (seconds * 1000, peak, status))

        status, wall, peak, err = run([os.path.join(build, "nightfang-admin"), "news", "--prune"],
                                      game, dict(env, NIGHTFANG_NEWS_DAYS="7"))
        print("news --prune, 60 MB news.txt to 7 days: exit %d, %.3f s, peak %d kB, %d bytes "
              "left" % (status, wall, peak, os.path.getsize(news)))
    finally:
        shutil.rmtree(game)


if __name__ == "__main__":
    main()
