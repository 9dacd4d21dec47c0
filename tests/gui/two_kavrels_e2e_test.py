#!/usr/bin/env python3
"""Two kavrels on one data folder and one desktop setting, as one user's two sessions have them: each kavrel in a
session with a session bus of its own (so each is the single instance of its session), on GNOME with one
dconf-service over the user's database, reached from the second bus through dconf_forward (two services over one
file would each keep their own copy of it), and on KDE with one kioslaverc. Each kavrel connects at its start (the
last proxy, system-proxy mode) and is killed at chosen instants: at its start (as it opens the proxy lock), right
after its record of the user's setting lands, and once connected (after the desktop's write); its guardian or the
next start settles. For every row, watched all along:
- the desktop never holds a dead kavrel's address past its guardian's moment (until the next start where the
  guardian was killed too);
- the user's own setting is never put back while a live kavrel's setting is in place;
- the user's own setting (GNOME: `dconf dump`; KDE: the whole kioslaverc) is back byte for byte once the last ends.
Rows too for the record truncated, garbage or removed (with its kavrel and guardian gone, the user's setting is
recorded nowhere: the next start switches the dead address off), a seal key removed, a full disk (the
data folder's as a move begins, the desktop's own file's after the record; small filesystems of their own), and a guardian
killed alone.

Run by CTest through run-e2e (Xvfb); argv: KAVREL DCONF_FORWARD STOP_AT. Needs KAVREL_SING_BOX.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from harness import OwnBus, StandIn, TemporaryHome, descendants, running, wait_for
from proxy_guard_e2e_test import KIOSLAVERC, dconf_dump, guardians
from session_e2e_test import PROXY_SCHEMA, DesktopBus, connected_once, gsettings

KAVREL, DCONF_FORWARD, STOP_AT = (sys.argv[1:4] + [""] * 3)[:3]

# kavrel's files that the rows stop at or damage, named here only.
APP = "vn.telmor.kavrel"
LOCK = f"data/{APP}/system-proxy.lock"
MARKER = f"data/{APP}/system-proxy.json"
SEAL_KEY = f"config/{APP}/seal.key"

# The user's own GNOME setting: manual, HTTP and HTTPS hosts of their own, a bypass list and a PAC address left
# stored from before; SOCKS and the rest never set.
USER_SETTING = [
    ("", "mode", "'manual'"),
    ("", "autoconfig-url", "'http://wpad.corp.example/proxy.pac'"),
    ("", "ignore-hosts", "['localhost', '127.0.0.0/8', '::1', '*.corp.example']"),
    (".http", "host", "'proxy.corp.example'"),
    (".http", "port", "3128"),
    (".https", "host", "'secure.corp.example'"),
    (".https", "port", "8443"),
]

# A dead kavrel's address is gone within this of its end where its guardian lives (its wait for a dying writer's lock
# included).
GUARD_MOMENT = 5.0


def gnome_address(dump):
    """The loopback port GNOME's keys point at, from a `dconf dump`; None when they point at no loopback proxy."""
    sections, section = {}, None
    for line in dump.splitlines():
        if line.startswith("["):
            section = sections.setdefault(line.strip("[]"), {})
        elif "=" in line and section is not None:
            key, value = line.split("=", 1)
            section[key] = value
    http = sections.get("http", {})
    if sections.get("/", {}).get("mode") != "'manual'" or http.get("host") != "'127.0.0.1'":
        return None
    return int(http["port"]) if http.get("port", "").isdigit() else None


def kde_address(text):
    """The loopback port kioslaverc's [Proxy Settings] point at; None when they point at no loopback proxy."""
    group = re.search(r"^\[Proxy Settings\]\n((?:[^\[].*\n?)*)", text, re.M)
    entries = dict(line.split("=", 1) for line in (group.group(1) if group else "").splitlines() if "=" in line)
    found = re.fullmatch(r"http://127\.0\.0\.1 (\d+)", entries.get("httpProxy", ""))
    return int(found.group(1)) if entries.get("ProxyType") == "1" and found else None


def listening_ports(pid):
    """The TCP ports on which pid or a process below it (its engine) listens."""
    inodes = set()
    for p in [pid, *descendants(pid)]:
        try:
            for fd in os.listdir(f"/proc/{p}/fd"):
                link = os.readlink(f"/proc/{p}/fd/{fd}")
                if link.startswith("socket:["):
                    inodes.add(link[8:-1])
        except OSError:
            continue
    ports = set()
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[3] == "0A" and fields[9] in inodes:
                ports.add(int(fields[1].split(":")[1], 16))
    return ports


def stopped(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "T"
    except OSError:
        return False


class Desktop:
    """The one desktop setting both sessions share, read as the desktop's own readers see it."""

    def __init__(self, kind, home, env):
        self.kind, self.env = kind, env
        self.kioslaverc = f"{home}/config/kioslaverc"

    def read(self):
        if self.kind == "gnome":
            return dconf_dump(self.env)
        try:
            with open(self.kioslaverc) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def address(self, state):
        return gnome_address(state) if self.kind == "gnome" else kde_address(state)


class Watch:
    """The desktop's setting sampled all along a row, as who holds it: "user", a kavrel's name, or "other" (between
    writes, or neither)."""

    def __init__(self, desktop, user, ports):
        self.desktop, self.user, self.ports = desktop, user, ports
        self.seen = []  # (read from, read until, holder, state) at each change, on the monotonic clock
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def holder(self, state):
        if state == self.user:
            return "user"
        port = self.desktop.address(state)
        return next((who for who, ports in self.ports.items() if port in ports), "other")

    def now(self):
        state = self.desktop.read()
        return self.holder(state), state

    def _run(self):
        while not self.done.is_set():
            began = time.monotonic()
            holder, state = self.now()
            if not self.seen or self.seen[-1][3] != state:
                self.seen.append((began, time.monotonic(), holder, state))
            time.sleep(0.02)

    def stop(self):
        self.done.set()
        self.thread.join(10)


class TwoSessions(unittest.TestCase):
    """Sessions A and B (each a bus of its own), one home; kavrel installed and set to connect its last proxy in
    system-proxy mode at every start."""

    @classmethod
    def setUpClass(cls):
        if not os.access(os.environ.get("KAVREL_SING_BOX", ""), os.X_OK):
            raise unittest.SkipTest("no engine")
        cls.home = TemporaryHome(prefix="kavrel-two-")
        home = cls.home.name
        cls.log = open(f"{home}/kavrels.log", "w+b")
        # The config folder (dconf's database, kioslaverc, kavrel's config) and the data folder (kavrel's record
        # and store) each on a small filesystem of its own, to be filled at chosen instants.
        cls.small_disks = True
        for folder in ("config", "data"):
            os.makedirs(f"{home}/{folder}")
            mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m,mode=0700", "tmpfs",
                                      f"{home}/{folder}"], capture_output=True).returncode == 0
            if mounted:
                cls.addClassCleanup(subprocess.run, ["umount", "-l", f"{home}/{folder}"])
            cls.small_disks = cls.small_disks and mounted
        cls.bus_a = DesktopBus(home)
        cls.env_a = cls.bus_a.__enter__()
        cls.bus_b = OwnBus(cls.bus_a.desktop)
        cls.bus_b.__enter__()
        cls.env_b = dict(cls.env_a, DBUS_SESSION_BUS_ADDRESS=cls.bus_b.address)
        cls.forward = StandIn(DCONF_FORWARD, cls.env_a, [cls.bus_a.address, cls.bus_b.address])
        assert cls.forward.next_line() == "ready", "dconf's service reached from the second bus"
        for suffix, key, value in USER_SETTING:
            gsettings(cls.env_b, "set", PROXY_SCHEMA + suffix, key, value)
        cls.gnome_user = dconf_dump(cls.env_a)
        assert "proxy.corp.example" in cls.gnome_user, "a write on B's bus is in the one database"
        cls.program, cls.options = connected_once(KAVREL, home, cls.env_a)
        assert dconf_dump(cls.env_a) == cls.gnome_user

    @classmethod
    def tearDownClass(cls):
        if not hasattr(cls, "home"):
            return
        cls.forward.close()
        cls.bus_b.__exit__(None, None, None)
        cls.bus_a.__exit__(None, None, None)
        cls.log.close()
        cls.doClassCleanups()  # the small filesystems, unmounted before their folders go
        cls.home.cleanup()

    def path(self, name):
        return os.path.join(self.home.name, name)

    def fill(self, folder):
        """Every byte left on folder's filesystem taken, until freed: no new file there can be written."""
        with open(self.path(f"{folder}/.ballast"), "wb") as f:
            try:
                while True:
                    f.write(b"x" * 65536)
                    f.flush()
            except OSError as full:
                self.assertEqual(full.errno, 28, "the disk is full")

    def free(self):
        for folder in ("config", "data"):
            try:
                os.remove(self.path(f"{folder}/.ballast"))
            except FileNotFoundError:
                pass

    def envs(self, kind):
        if kind == "gnome":
            return {"A": self.env_a, "B": self.env_b}
        kde = dict(XDG_CURRENT_DESKTOP="KDE", XDG_CONFIG_DIRS=self.path("no-system-config"))
        return {"A": dict(self.env_a, **kde), "B": dict(self.env_b, **kde)}

    def user_setting(self, desktop):
        """The user's own setting put in place (again); what it reads as."""
        if desktop.kind == "gnome":
            if desktop.read() != self.gnome_user:
                subprocess.run(["dconf", "reset", "-f", "/system/proxy/"], env=self.env_a, check=True)
                for suffix, key, value in USER_SETTING:
                    gsettings(self.env_a, "set", PROXY_SCHEMA + suffix, key, value)
            return self.gnome_user
        with open(desktop.kioslaverc, "w") as f:
            f.write(KIOSLAVERC)
        return KIOSLAVERC

    def run_row(self, kind, steps, ends_as=None):
        """Runs a row's steps, each (what is done, who holds the desktop after it), and the checks along it; the
        desktop ends as the user's own setting, or as ends_as (given what it holds) says."""
        home = self.home.name
        envs = self.envs(kind)
        desktop = Desktop(kind, home, self.env_a)
        user = self.user_setting(desktop)
        self.assertEqual(desktop.read(), user)
        procs, ports = {}, {}
        # Each kavrel's lives: its starts, and its ends as (time, until when its address may stay).
        starts, ended = {}, {}
        unconnected = set()  # running, its connect failed: no guardian
        watch = Watch(desktop, user, ports)
        self.log.seek(0)
        self.log.truncate()

        def start(who, stop_at=None, nth=1):
            env = dict(envs[who])
            if stop_at:
                env.update(LD_PRELOAD=STOP_AT, KAVREL_TEST_STOP_AT=self.path(stop_at), KAVREL_TEST_STOP_NTH=str(nth))
            procs[who] = subprocess.Popen([self.program, "--automation", *self.options, "--autostart"], env=env,
                                          stderr=self.log)
            starts.setdefault(who, []).append(time.monotonic())

        def connected(who):
            port = desktop.address(desktop.read())
            if port is None:
                return False
            if port not in ports.get(who, set()):
                mine = listening_ports(procs[who].pid)
                if port not in mine:
                    return False
                ports[who] = mine
            return True

        def live():
            return [w for w, p in procs.items() if p.poll() is None]

        def kill(who, guard_too=False):
            proc = procs[who]
            if guard_too:
                # Stopped first: a running kavrel starts a new guardian at once.
                proc.send_signal(signal.SIGSTOP)
                for pid in guardians(home):
                    os.kill(pid, signal.SIGKILL)
            # Ended from the instant it is asked to, as its guardian may act before this thread runs again.
            now = time.monotonic()
            proc.kill()
            proc.wait()
            ended.setdefault(who, []).append((now, None if guard_too else time.monotonic() + GUARD_MOMENT))
            unconnected.discard(who)

        try:
            for action, after in steps:
                who = action[0]
                bound = 30.0
                if action.endswith(" starts"):
                    start(who)
                    self.assertTrue(wait_for(lambda: connected(who), 30), f"{action}: {who} connects")
                    # Whoever a dead kavrel left its address to, the next start has settled it now.
                    for lives in ended.values():
                        lives[:] = [(at, time.monotonic() if until is None else until) for at, until in lives]
                elif " disk full " in action:
                    # Stopped at the instant, the disk filled, let go: the connect at its start fails, and says so.
                    # The move opens the lock second, after the start's own settling.
                    if action.endswith("at its record"):
                        start(who, LOCK, nth=2)
                    else:
                        start(who, MARKER)
                    self.assertTrue(wait_for(lambda: stopped(procs[who].pid), 30), f"{action}: {who} stops")
                    self.fill("data" if "the data disk" in action else "config")
                    procs[who].send_signal(signal.SIGCONT)
                    failed = "không tự kết nối được proxy"
                    self.assertTrue(wait_for(lambda: failed in self.log_text(), 30), f"{action}: the failure said")
                    unconnected.add(who)
                elif action == "disks freed":
                    self.free()
                elif " killed at " in action or " killed after " in action:
                    instant = LOCK if action.endswith("at its start") else MARKER
                    start(who, instant)
                    reached = wait_for(lambda: stopped(procs[who].pid) or procs[who].poll() is not None, 30)
                    self.assertTrue(reached and procs[who].poll() is None, f"{action}: {who} stops at {instant}")
                    kill(who)
                    bound = GUARD_MOMENT
                elif action.endswith("'s guardian killed"):
                    [guardian] = guardians(home)
                    os.kill(guardian, signal.SIGKILL)
                    self.assertTrue(wait_for(lambda: guardians(home) and guardian not in guardians(home), 5),
                                    f"{action}: a guardian killed alone is replaced at once")
                elif action.endswith(" and its guardian killed"):
                    kill(who, guard_too=True)
                elif action.endswith(" killed"):
                    kill(who)
                    bound = GUARD_MOMENT
                elif action.endswith(" ends"):
                    # Its own end puts the user's setting back before it exits: ended from the signal on.
                    asked = time.monotonic()
                    procs[who].send_signal(signal.SIGTERM)
                    self.assertEqual(procs[who].wait(30), 0, action)
                    ended.setdefault(who, []).append((asked, time.monotonic()))
                    unconnected.discard(who)
                else:
                    self.damage(action)
                # Settled: one guardian per kavrel still running, the desktop as expected.
                watched = lambda: [w for w in live() if w not in unconnected]  # noqa: E731
                settled = wait_for(lambda: len(guardians(home)) == len(watched()) and watch.now()[0] == after,
                                   bound)
                self.assertTrue(settled, f"after {action!r}: the desktop is {after}'s, a guardian per connected "
                                f"kavrel ({len(guardians(home))} for {watched()}); it holds:\n{desktop.read()}")
        finally:
            self.free()
            for proc in procs.values():
                if proc.poll() is None:
                    proc.send_signal(signal.SIGCONT)
                    proc.send_signal(signal.SIGTERM)
                    proc.wait(30)
            wait_for(lambda: not guardians(home), 10)
            watch.stop()
            # A state sampled before its kavrel's ports were known was named "other": named again now they all are.
            self.seen = [(began, at, watch.holder(state) if holder == "other" else holder, state)
                         for began, at, holder, state in watch.seen]
        self.check_watch(self.seen, starts, ended)
        if ends_as is None:
            self.assertEqual(desktop.read(), user, "the user's own setting once the last kavrel ended")
        else:
            ends_as(desktop.read())

    def log_text(self):
        self.log.flush()
        with open(self.log.name, "rb") as f:
            return f.read().decode(errors="replace")

    def check_watch(self, seen, starts, ended):
        """Along the whole row: no dead kavrel's address past its moment; the user's setting never put back while the
        kavrel it replaced lived. A kavrel started again is a new life: its ends before are over."""
        def started_between(who, since, until):
            return any(since < at <= until for at in starts.get(who, []))

        last, last_began = None, None
        for began, at, holder, state in seen:
            # A state read between began and at was there at some instant of that span.
            for died, until in ended.get(holder, []):
                self.assertFalse(until is not None and began > until and not started_between(holder, died, began),
                                 f"the desktop held dead {holder}'s address {began - died:.2f} s after its end:\n{state}")
            if holder == "user" and last is not None:
                gone = any(died <= at and not started_between(last, died, last_began)
                           for died, _ in ended.get(last, []))
                self.assertTrue(gone, f"the user's setting was put back under live {last}")
            if holder not in ("other",):
                last, last_began = (holder, began) if holder != "user" else (None, None)

    def damage(self, action):
        if action == "marker truncated":
            with open(self.path(MARKER), "r+b") as f:
                f.truncate(os.path.getsize(self.path(MARKER)) // 2)
        elif action == "marker garbage":
            with open(self.path(MARKER), "wb") as f:
                f.write(b"\x00\xff{not json")
        elif action == "marker removed":
            os.remove(self.path(MARKER))
        elif action == "seal key removed":
            os.remove(self.path(SEAL_KEY))
        else:
            raise AssertionError(f"no such step: {action}")

    def switched_off(self, kind, said):
        """The check of a row that ends with no kavrel address and the proxy off; said: whether a start said in
        kavrel's log that it switched a dead kavrel's address off."""
        def check(state):
            address = gnome_address(state) if kind == "gnome" else kde_address(state)
            self.assertIsNone(address, f"no kavrel address left:\n{state}")
            off = "mode='none'" if kind == "gnome" else "ProxyType=0\n"
            self.assertIn(off, state)
            self.log.seek(0)
            log = self.log.read().decode(errors="replace")
            self.assertEqual("đã tắt proxy 127.0.0.1:" in log, said, log[-3000:])
        return check

    def table(self, kind):
        rows = {
            "B connected; A killed at its start; B killed": [
                ("B starts", "B"), ("A killed at its start", "B"), ("B killed", "user")],
            "B connected; A killed after its record; B ends": [
                ("B starts", "B"), ("A killed after its record", "B"), ("B ends", "user")],
            "B connected; A connected, killed; B ends": [
                ("B starts", "B"), ("A starts", "A"), ("A killed", "user"), ("B ends", "user")],
            "B connected; A connected; B killed; A killed": [
                ("B starts", "B"), ("A starts", "A"), ("B killed", "A"), ("A killed", "user")],
            "A connected, killed; B connected; A killed at its start; B killed": [
                ("A starts", "A"), ("A killed", "user"), ("B starts", "B"), ("A killed at its start", "B"),
                ("B killed", "user")],
            "A connected; B killed after its record; A ends": [
                ("A starts", "A"), ("B killed after its record", "A"), ("A ends", "user")],
            "A connected, ends; B connected, killed": [
                ("A starts", "A"), ("A ends", "user"), ("B starts", "B"), ("B killed", "user")],
        }
        ends = {}  # rows that end with the proxy switched off, not the user's own setting
        for damage in ("marker truncated", "marker garbage", "marker removed"):
            rows[f"A connected; {damage}; A killed (its guardian settles)"] = [
                ("A starts", "A"), (damage, "A"), ("A killed", "user")]
            # With the one record gone, and its guardian too, the user's setting is recorded nowhere: the next
            # start switches the dead address off and says so.
            name = f"A and its guardian killed; {damage}; B connected, ends (the next start switches off)"
            rows[name] = [("A starts", "A"), ("A and its guardian killed", "A"), (damage, "A"), ("B starts", "B"),
                          ("B ends", "other")]
            ends[name] = self.switched_off(kind, said=True)
        # A record damaged under a live kavrel: its address answers, so the next start leaves it to it.
        name = "A connected; marker garbage; B connected, ends; A ends"
        rows[name] = [("A starts", "A"), ("marker garbage", "A"), ("B starts", "B"), ("B ends", "A"),
                      ("A ends", "other")]
        ends[name] = self.switched_off(kind, said=False)
        # A full disk: kavrel's data folder as its move begins (its record cannot be written), the config folder
        # with the desktop's own file once its record is written; alone, and over a live kavrel's setting.
        full_disk_rows = {
            "the data disk full at A's record; A ends": [
                ("A connects, the data disk full at its record", "user"), ("disks freed", "user"),
                ("A ends", "user")],
            "the desktop's disk full after A's record; A ends": [
                ("A connects, the desktop's disk full after its record", "user"), ("disks freed", "user"),
                ("A ends", "user")],
            "B connected; the data disk full at A's record; A ends; B ends": [
                ("B starts", "B"), ("A connects, the data disk full at its record", "B"), ("disks freed", "B"),
                ("A ends", "B"), ("B ends", "user")],
            "B connected; the desktop's disk full after A's record; A ends; B ends": [
                ("B starts", "B"), ("A connects, the desktop's disk full after its record", "B"),
                ("disks freed", "B"), ("A ends", "B"), ("B ends", "user")],
        }
        if self.small_disks:
            rows.update(full_disk_rows)
        else:
            print("  no filesystem of its own can be mounted here: the full-disk rows left out", file=sys.stderr)
        rows["A connected; its guardian killed alone; A killed"] = [
            ("A starts", "A"), ("A's guardian killed", "A"), ("A killed", "user")]
        only = os.environ.get("ROWS")  # a part of a row's name: only those rows (to run one again)
        for name, steps in rows.items():
            if only and only not in name:
                continue
            with self.subTest(row=name):
                started = time.monotonic()
                try:
                    self.run_row(kind, steps, ends.get(name))
                except AssertionError as failed:
                    self.log.seek(0)
                    print(f"{kind}: {name}: {failed}\nkavrels' log:\n{self.log.read().decode(errors='replace')[-3000:]}",
                          file=sys.stderr)
                    print("the desktop's holders along the row:\n" + "\n".join(
                        f"  {began - self.seen[0][0]:7.2f} s {holder}" + (f": {state}" if os.environ.get("ROWS") else "")
                        for began, _, holder, state in self.seen), file=sys.stderr)
                    raise
                print(f"  {kind}: {name}: {time.monotonic() - started:.1f} s", file=sys.stderr)

    def test_gnome(self):
        self.table("gnome")

    # kavrel started after its seal key is gone: it says so, makes a new key and still connects its last proxy
    # (nothing secret in it); the dead one's address goes. GNOME's record is plain, so the user's setting comes
    # back whole; KDE's is sealed (an address there may carry a password), so only the plain values come back.
    def test_seal_key_removed(self):
        key = self.path(SEAL_KEY)
        with open(key, "rb") as f:
            kept = f.read()

        def put_back():
            if not os.path.exists(key):
                with open(key, "wb") as f:
                    f.write(kept)
                os.chmod(key, 0o600)
        self.addCleanup(put_back)

        def kde_plain_values(state):
            self.assertIsNone(kde_address(state), "no kavrel address left")
            self.assertIn("ProxyType=0\n", state, "PAC cannot be told by the plain values")
            self.assertIn("Proxy Config Script=http://wpad.corp.example/proxy.pac\n", state, "entries kept")
            self.assertIn("[UserAgent]\nSendUserAgent=true\n", state)

        for kind in ("gnome", "kde"):
            with self.subTest(kind=kind):
                if not os.path.exists(key):
                    put_back()
                self.run_row(kind, [("A starts", "A"), ("A and its guardian killed", "A"), ("seal key removed", "A"),
                                    ("B starts", "B"), ("B ends", "user" if kind == "gnome" else "other")],
                             None if kind == "gnome" else kde_plain_values)
                self.log.seek(0)
                said = self.log.read().decode(errors="replace")
                self.assertIn("khoá niêm phong", said)
                self.assertIn("đã tạo khoá mới", said)
                self.assertTrue(os.path.exists(key), "a new key")

    def test_kde(self):
        self.table("kde")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
