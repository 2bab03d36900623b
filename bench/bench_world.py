"""What the benches share: a game directory with a built city, a node's
drop directory, and a caller on a pty of his own who types keys and waits
for the door's answers. Not a bench itself."""
import os
import pty
import select
import shutil
import subprocess
import tempfile
import time
import tty

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROMPT = b"\x1b[0;1;32m] :"
BBS = b"Returning to Bench BBS."


def pad(text, width):
    return text[:width].ljust(width)


def make_world(build):
    """A game directory with the shipped texts and a city built by streetgen."""
    d = tempfile.mkdtemp(prefix="nfworld.")
    for f in ("HELP", "HELPG", "menu1", "menu1G", "MAP.LST"):
        shutil.copy(os.path.join(ROOT, "data", f), d)
    shutil.copy(os.path.join(build, "weapons.dat"), d)
    subprocess.run([os.path.join(build, "streetgen")], cwd=d, input=b"Y\n",
                   stdout=subprocess.DEVNULL, check=True,
                   env={"PATH": "/usr/bin:/bin", "NIGHTFANG_SEED": "3"})
    return d


def make_node(world, n, caller=None):
    """A drop directory for node n with its caller's DOOR.SYS; returns the
    path of the BBS configuration file the door is started with."""
    drop = os.path.join(world, "node%d" % n)
    os.mkdir(drop)
    with open(os.path.join(drop, "bbs.cfg"), "wb") as f:
        f.write(drop.encode() + b"\r\nBench BBS\r\n")
    gap = (pad("SYSOP", 16) + " " * 13).encode() + b"n\0" * 12
    gap = gap.ljust(232, b" ") + pad(drop, 26).encode()
    with open(os.path.join(drop, "GAPBBS.CNF"), "wb") as f:
        f.write(gap)
    lines = ["COM1:", "38400", "8", str(n), "N", "Y", "N", "N", "N",
             caller or "CALLER%d NODE" % n, "Osaka", "555-0100", "555-0101", "SECRET",
             "50", "7", "12/01/26", "3600", "60", "GR", "0", "N", "1", "1", "12/31/99",
             "3", "Z", "0", "0", "0", "1024"]
    with open(os.path.join(drop, "DOOR.SYS"), "wb") as f:
        f.write("".join(l + "\r\n" for l in lines).encode())
    return os.path.join(drop, "bbs.cfg")


class Caller:
    """One caller on a pty; argv is the door's command line before the
    configuration file (the door itself, or a tracer and the door)."""

    def __init__(self, argv, world, config, env=None, seed=1):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.master)
        full = {"PATH": "/usr/bin:/bin", "DOORCOM": os.ttyname(self.slave),
                "NIGHTFANG_SEED": str(seed)}
        full.update(env or {})
        self.proc = subprocess.Popen(argv + [config], cwd=world, env=full,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.seen = b""
        self.mark = 0

    def wait_for(self, text, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            at = self.seen.find(text, self.mark)
            if at >= 0:
                self.mark = at + len(text)
                return
            if b"too many players" in self.seen:
                raise SystemExit("a caller was turned away: too many players")
            left = deadline - time.monotonic()
            if left <= 0:
                raise SystemExit("timed out waiting for %r; last bytes %r" %
                                 (text, self.seen[-200:]))
            r, _, _ = select.select([self.master], [], [], left)
            if r:
                try:
                    self.seen += os.read(self.master, 1 << 20)
                except OSError:
                    raise SystemExit("line closed waiting for %r" % text)
                self.trim()

    def read_some(self, timeout=30):
        """Waits for the door's next bytes."""
        r, _, _ = select.select([self.master], [], [], timeout)
        if not r:
            raise SystemExit("the door said nothing for %d s; last bytes %r" %
                             (timeout, self.seen[-200:]))
        try:
            self.seen += os.read(self.master, 1 << 20)
        except OSError:
            raise SystemExit("line closed; last bytes %r" % self.seen[-200:])
        self.trim()

    def trim(self):
        """Drops what was answered already, so that a long listing does not
        cost the harness more than the door."""
        if self.mark > 1 << 16:
            self.seen = self.seen[self.mark - 64:]
            self.mark = 64

    def type(self, keys):
        os.write(self.master, keys)

    def enrol_to_prompt(self):
        """A newcomer's log-on: clan 1, no alias."""
        for text, keys in ((b"To Continue", b" "), (b"(1,2,3)? ", b"1\r"),
                           (b"alias? ", b"n\r"), (b"To Continue", b" ")):
            self.wait_for(text)
            self.type(keys)
        self.wait_for(PROMPT)

    def log_on_to_prompt(self):
        """A stored player's log-on."""
        self.wait_for(b"To Continue")
        self.type(b" ")
        self.wait_for(b"To Continue")
        self.type(b" ")
        self.wait_for(PROMPT)

    def finish(self):
        self.type(b"Q\r")
        self.wait_for(b"] :")
        self.type(b"Y\r")
        self.wait_for(BBS)
        self.proc.wait(timeout=15)
        os.close(self.master)
        os.close(self.slave)
