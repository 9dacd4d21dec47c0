#!/usr/bin/env python3
"""kavrel connected in system-proxy mode on a Wayland desktop (Debian's weston, headless) that ends without a word:
the compositor goes (GTK then ends the process with _exit) or kavrel is killed. The guardian of the desktop proxy,
kavrel-proxy-guard, puts the user's setting back at once without a new start: GNOME's keys in dconf, KDE's
kioslaverc as KDE's own reader sees it. After a clean end it has nothing to do, and no guardian is left running.
GNOME keys the user never set stay unset: `dconf dump` is the same before and after, however the connection ends.

A kill of kavrel's whole cgroup (cgroup.kill, as systemd-oomd and the OOM killer with memory.oom.group end an app's
scope), on the real cgroup v2 file system: with a user manager on the session bus (a stand-in of systemd's, which
moves the guardian into a sibling cgroup as it makes its scope) the guardian lives on and gives the keys back at
once; without one it is taken too, and the next start gives them back.

Run by CTest through run-e2e (Xvfb, dbus-run-session); argv: KAVREL SYSTEMD_MANAGER. Needs KAVREL_SING_BOX.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from harness import GUARD, Driver, StandIn, TemporaryHome, running, wait_for
from session_e2e_test import PROXY_SCHEMA, DesktopBus, connected_once, gsettings

KAVREL, SYSTEMD_MANAGER = (sys.argv[1:3] + [""] * 2)[:2]

# The user's own GNOME setting: a manual proxy for HTTP and a bypass list (loopback kept, which the test's own
# WebDriver needs); HTTPS, SOCKS and the rest never set.
USER_SETTING = [
    ("", "mode", "'manual'"),
    ("", "ignore-hosts", "['localhost', '127.0.0.0/8', '::1', '*.corp.example']"),
    (".http", "host", "'proxy.corp.example'"),
    (".http", "port", "3128"),
]
# The user's kioslaverc on Plasma: a PAC script, other groups around.
KIOSLAVERC = ("[Cache]\nMaxCacheSize=51200\n\n[Proxy Settings]\nNoProxyFor=localhost\n"
              "Proxy Config Script=http://wpad.corp.example/proxy.pac\nProxyType=2\n\n[UserAgent]\nSendUserAgent=true\n")


# kavrel's log line when the guardian gets no scope of its own.
NO_SCOPE = "kavrel-proxy-guard không có scope riêng của systemd --user: "


def read_log(log):
    """What kavrel wrote to its log so far (a temporary file)."""
    log.seek(0)
    return log.read().decode(errors="replace")


def dconf_dump(env):
    """The user's values below the proxy schema, as dconf holds them: a key never set is not there."""
    return subprocess.run(["dconf", "dump", "/system/proxy/"], env=env, capture_output=True, text=True,
                          check=True).stdout


def kde_reads(env, key):
    """What KDE's own reader gives for an entry of [Proxy Settings]."""
    return subprocess.run(["kreadconfig5", "--file", "kioslaverc", "--group", "Proxy Settings", "--key", key],
                          env=env, capture_output=True, text=True, check=True).stdout.strip()


def guardians(home):
    """The running guardians whose marker lies under home."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            exe = os.readlink(f"/proc/{pid}/exe")
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read()
        except OSError:
            continue
        if os.path.basename(exe) == GUARD and home.encode() in cmdline and running(pid):
            found.append(int(pid))
    return found


def start_connected(program, options, env, ours, home, preexec_fn=None, log=subprocess.DEVNULL):
    """kavrel started at log-on, once it has connected (ours() holds) with its guardian waiting; None (and kavrel
    ended) when it does not. Its log (standard error) goes to log."""
    proc = subprocess.Popen([program, "--automation", *options, "--autostart"], env=env, stderr=log,
                            preexec_fn=preexec_fn)
    if wait_for(ours, 30) and wait_for(lambda: guardians(home), 10):
        return proc
    proc.kill()
    proc.wait()
    return None


def gnome_ours(env):
    """GNOME's keys point at kavrel."""
    return lambda: (gsettings(env, "get", PROXY_SCHEMA, "mode").strip() == "'manual'" and
                    gsettings(env, "get", PROXY_SCHEMA + ".http", "host").strip() == "'127.0.0.1'")


def cgroup2_root():
    """Where the cgroup v2 file system is mounted (the whole of it, or the unified part of a hybrid one); None when
    it is nowhere."""
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            if fields[fields.index("-") + 1] == "cgroup2":
                return fields[4]
    return None


def cgroup_of(pid):
    """The cgroup v2 folder of a process, below the file system's root ("/app.scope"); None when it is gone."""
    try:
        with open(f"/proc/{pid}/cgroup") as f:
            return next((line.strip()[3:] for line in f if line.startswith("0::")), None)
    except OSError:
        return None


class Cgroups:
    """A parent cgroup of the test's own with two children: kavrel's scope, which kavrel starts in (with everything it
    starts, the guardian included), and a sibling the stand-in user manager moves the guardian's scope into. The
    children's paths are below the file system's root, as /proc shows them."""

    def __init__(self, root):
        self.root = root
        self.parent = f"/kavrel-test-{os.getpid()}"
        self.kavrel = f"{self.parent}/app-kavrel.scope"
        self.guard = f"{self.parent}/guard.scope"
        for folder in (self.kavrel, self.guard):
            os.makedirs(root + folder)

    def join_kavrel(self):
        """Moves the calling process into kavrel's cgroup (Popen's preexec_fn: before kavrel runs)."""
        with open(f"{self.root}{self.kavrel}/cgroup.procs", "w") as f:
            f.write("0")

    def kill_kavrel(self):
        """Every process of kavrel's cgroup killed at once, as systemd-oomd kills an app's scope."""
        with open(f"{self.root}{self.kavrel}/cgroup.kill", "w") as f:
            f.write("1")

    def remove(self):
        for folder in (self.kavrel, self.guard, self.parent):
            wait_for(lambda: self._removed(folder), 10)

    def _removed(self, folder):
        try:
            os.rmdir(self.root + folder)
        except FileNotFoundError:
            pass
        except OSError:
            return False
        return True


def usable_cgroups():
    """Cgroups of the test's own on the real cgroup v2 file system; None where it cannot make them (no cgroup v2, not
    root)."""
    root = cgroup2_root()
    if root is None:
        return None
    try:
        return Cgroups(root)
    except OSError:
        return None


class WaylandSession:
    """A session on Debian's weston (headless backend) with a session bus of its own (dconf under home); one runtime
    folder for all, as a session has. As a context: the environment of the session's programs; .on_wayland runs GTK
    programs on weston, .kill_compositor ends weston without a word."""

    def __init__(self, home):
        self.runtime = tempfile.mkdtemp(prefix="kavrel-wayland-")
        self.bus = DesktopBus(home)
        self.bus.desktop["XDG_RUNTIME_DIR"] = self.runtime
        self.weston = None

    def __enter__(self):
        env = self.bus.__enter__()
        socket = f"kavrel-test-{os.getpid()}"
        self.weston = subprocess.Popen(["weston", "--backend=headless-backend.so", f"--socket={socket}",
                                        "--idle-time=0", "--no-config"], env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        self.on_wayland = dict(env, WAYLAND_DISPLAY=socket, GDK_BACKEND="wayland")
        self.on_wayland.pop("DISPLAY", None)
        if not wait_for(lambda: os.path.exists(os.path.join(self.runtime, socket)), 20):
            self.__exit__()
            raise RuntimeError("weston did not start")
        return env

    def kill_compositor(self):
        self.weston.kill()
        self.weston.wait()

    def __exit__(self, *exc):
        if self.weston.poll() is None:
            self.kill_compositor()
        self.bus.__exit__(*exc)
        shutil.rmtree(self.runtime, ignore_errors=True)


class GuardianOnWayland(unittest.TestCase):
    """One data folder, connected at each start to its last proxy in system-proxy mode."""

    @classmethod
    def setUpClass(cls):
        if not os.access(os.environ.get("KAVREL_SING_BOX", ""), os.X_OK):
            raise unittest.SkipTest("no engine")
        cls.home = TemporaryHome(prefix="kavrel-guard-")
        home = cls.home.name
        cls.marker = f"{home}/data/vn.telmor.kavrel/system-proxy.json"
        with DesktopBus(home) as env:
            for suffix, key, value in USER_SETTING:
                gsettings(env, "set", PROXY_SCHEMA + suffix, key, value)
            cls.before = dconf_dump(env)
            assert "[https]" not in cls.before and "[socks]" not in cls.before, cls.before
            cls.program, cls.options = connected_once(KAVREL, home, env)
            after = dconf_dump(env)
            assert after == cls.before, f"a disconnect keeps the keys the user never set unset:\n{after}"

    @classmethod
    def tearDownClass(cls):
        cls.home.cleanup()

    def tearDown(self):
        self.assertTrue(wait_for(lambda: not guardians(self.home.name), 10), "no guardian left running")

    def start_connected(self, env, ours, preexec_fn=None, log=subprocess.DEVNULL):
        """kavrel started at log-on, once it has connected (ours() holds) with its guardian waiting."""
        proc = start_connected(self.program, self.options, env, ours, self.home.name, preexec_fn, log)
        self.assertTrue(proc, "the start connects the last proxy, its guardian waiting")
        self.assertTrue(os.path.exists(self.marker))
        return proc

    def gnome_ours(self, env):
        return gnome_ours(env)

    def next_start_gives_back(self, env, expected=None):
        """The next start settles the marker, then connects the last proxy again; a disconnect ends it."""
        driver = Driver(env, self.program, self.options)
        try:
            self.assertTrue(wait_for(lambda: driver.invoke("get_status")["ok"]["state"] == "connected", 30))
            self.assertIn("ok", driver.invoke("disconnect"))
        finally:
            driver.quit()
        self.assertEqual(dconf_dump(env), self.before if expected is None else expected)

    def assert_given_back_at_once(self, given_back, ended):
        """The user's setting back and the restore marker cleared without a new start, timed from kavrel's end."""
        back = wait_for(lambda: given_back() and not os.path.exists(self.marker), 10)
        took = time.monotonic() - ended
        self.assertTrue(back, "the guardian gives the user's setting back and clears the marker")
        print(f"  given back {took * 1000:.0f} ms after kavrel ended", file=sys.stderr)
        self.assertLess(took, 3.0)
        self.assertTrue(wait_for(lambda: not guardians(self.home.name), 10), "and ends")

    def test_gnome_compositor_gone(self):
        session = WaylandSession(self.home.name)
        with session as env:
            proc = self.start_connected(session.on_wayland, self.gnome_ours(env))
            session.kill_compositor()
            self.assertNotEqual(proc.wait(timeout=30), 0, "GTK ends the process without its shutdown")
            ended = time.monotonic()
            self.assert_given_back_at_once(lambda: dconf_dump(env) == self.before, ended)

    def test_gnome_kavrel_killed(self):
        session = WaylandSession(self.home.name)
        with session as env:
            proc = self.start_connected(session.on_wayland, self.gnome_ours(env))
            proc.kill()
            proc.wait()
            ended = time.monotonic()
            self.assert_given_back_at_once(lambda: dconf_dump(env) == self.before, ended)

    def test_gnome_half_written_then_killed(self):
        # One key back at the user's value, as a write cut short leaves it: the rest is still kavrel's dead address,
        # and the guardian gives every key back.
        session = WaylandSession(self.home.name)
        with session as env:
            proc = self.start_connected(session.on_wayland, self.gnome_ours(env))
            gsettings(env, "set", PROXY_SCHEMA + ".http", "port", "3128")
            proc.kill()
            proc.wait()
            ended = time.monotonic()
            self.assert_given_back_at_once(lambda: dconf_dump(env) == self.before, ended)

    def test_gnome_clean_end(self):
        # SIGTERM runs the tray's Quit: kavrel gives the keys back itself; the guardian ends with nothing to do.
        session = WaylandSession(self.home.name)
        with session as env:
            proc = self.start_connected(session.on_wayland, self.gnome_ours(env))
            [guardian] = guardians(self.home.name)
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(timeout=30), 0)
            self.assertEqual(dconf_dump(env), self.before)
            self.assertFalse(os.path.exists(self.marker))
            self.assertTrue(wait_for(lambda: not running(guardian), 10), "the guardian ends with kavrel")
            self.assertEqual(dconf_dump(env), self.before)

    def test_gnome_crash_then_next_start(self):
        # The guardian killed too: the next start is the second line, and the keys come back as exactly.
        with DesktopBus(self.home.name) as env:
            proc = self.start_connected(env, self.gnome_ours(env))
            # Stopped first: a running kavrel starts a new guardian at once.
            proc.send_signal(signal.SIGSTOP)
            for pid in guardians(self.home.name):
                os.kill(pid, signal.SIGKILL)
            proc.kill()
            proc.wait()
            self.assertTrue(wait_for(lambda: not guardians(self.home.name), 10))
            self.assertTrue(self.gnome_ours(env)(), "nothing restored the keys")
            self.next_start_gives_back(env)

    def test_gnome_one_host_edited_while_connected(self):
        # The user moves HTTP to a host of their own in GNOME's settings while connected: that edit stays however
        # kavrel ends, every other key is the user's again, and nothing of kavrel's is left. SIGTERM: kavrel puts
        # them back itself; SIGKILL: the guardian; kavrel and its guardian killed: the next start.
        edit = [(".http", "host", "'mine.example'"), (".http", "port", "9999")]
        expected = self.before.replace("host='proxy.corp.example'", "host='mine.example'").replace(
            "port=3128", "port=9999")
        self.assertNotEqual(expected, self.before)
        for end in ("SIGTERM", "SIGKILL", "kavrel and its guardian killed"):
            with self.subTest(end=end), DesktopBus(self.home.name) as env:
                proc = self.start_connected(env, self.gnome_ours(env))
                for suffix, key, value in edit:
                    gsettings(env, "set", PROXY_SCHEMA + suffix, key, value)
                if end == "SIGTERM":
                    proc.send_signal(signal.SIGTERM)
                    self.assertEqual(proc.wait(timeout=30), 0)
                    self.assertEqual(dconf_dump(env), expected)
                elif end == "SIGKILL":
                    proc.kill()
                    proc.wait()
                    self.assertTrue(wait_for(lambda: dconf_dump(env) == expected and not os.path.exists(self.marker),
                                             10), dconf_dump(env))
                else:
                    proc.send_signal(signal.SIGSTOP)
                    for pid in guardians(self.home.name):
                        os.kill(pid, signal.SIGKILL)
                    proc.kill()
                    proc.wait()
                    self.assertTrue(wait_for(lambda: not guardians(self.home.name), 10))
                    self.next_start_gives_back(env, expected)
                self.assertNotIn("127.0.0.1", dconf_dump(env))
                self.assertTrue(wait_for(lambda: not guardians(self.home.name), 10), "no guardian left running")
                # The user's own setting again for the next end.
                for suffix, key, value in USER_SETTING:
                    gsettings(env, "set", PROXY_SCHEMA + suffix, key, value)
                self.assertEqual(dconf_dump(env), self.before)

    def test_gnome_switched_off_then_on_across_a_reconnect(self):
        # The user's proxy was off before connecting, their old address still stored. While connected they switch it
        # off, kavrel reconnects (Home's connect), they switch it on again as the notice tells them: however kavrel
        # ends, the proxy is off again, never on at their old address. A disconnect and SIGTERM (the tray's Quit):
        # kavrel puts it back itself; SIGKILL: the guardian.
        for end in ("disconnect", "SIGTERM", "SIGKILL"):
            with self.subTest(end=end), DesktopBus(self.home.name) as env:
                gsettings(env, "set", PROXY_SCHEMA, "mode", "'none'")
                off = dconf_dump(env)
                driver = Driver(env, self.program, self.options)
                try:
                    self.assertTrue(wait_for(lambda: driver.invoke("get_status")["ok"]["state"] == "connected", 30))
                    self.assertTrue(wait_for(lambda: guardians(self.home.name), 10))
                    proxy = driver.invoke("get_status")["ok"]["proxyId"]
                    gsettings(env, "set", PROXY_SCHEMA, "mode", "'none'")
                    status = driver.invoke("connect", {"id": proxy})
                    self.assertEqual(status.get("ok", {}).get("state"), "connected", status)
                    self.assertEqual(gsettings(env, "get", PROXY_SCHEMA, "mode").strip(), "'none'",
                                     "the reconnect leaves the user's switch off")
                    gsettings(env, "set", PROXY_SCHEMA, "mode", "'manual'")
                    if end == "disconnect":
                        self.assertIn("ok", driver.invoke("disconnect"))
                        self.assertEqual(dconf_dump(env), off)
                    else:
                        [kavrel] = driver.children()
                        os.kill(kavrel, signal.SIGTERM if end == "SIGTERM" else signal.SIGKILL)
                        self.assertTrue(wait_for(lambda: not running(kavrel), 30))
                        self.assertTrue(wait_for(lambda: dconf_dump(env) == off and not os.path.exists(self.marker),
                                                 10), dconf_dump(env))
                finally:
                    driver.quit()
                self.assertNotIn("127.0.0.1", dconf_dump(env))
                self.assertTrue(wait_for(lambda: not guardians(self.home.name), 10), "no guardian left running")
                # The user's own setting again for the next test.
                gsettings(env, "set", PROXY_SCHEMA, "mode", "'manual'")
                self.assertEqual(dconf_dump(env), self.before)

    def cgroups(self):
        cgroups = usable_cgroups()
        if cgroups is None:
            self.skipTest("no cgroup v2 file system to make cgroups in")
        self.addCleanup(cgroups.remove)
        return cgroups

    def test_gnome_scope_killed_guardian_in_its_own(self):
        cgroups = self.cgroups()
        with DesktopBus(self.home.name) as env:
            manager = StandIn(SYSTEMD_MANAGER, env, [cgroups.root + cgroups.guard])
            try:
                self.assertEqual(manager.next_line(), "ready")
                log = tempfile.TemporaryFile()
                proc = self.start_connected(env, self.gnome_ours(env), cgroups.join_kavrel, log)
                [guardian] = guardians(self.home.name)
                self.assertEqual(manager.line_starting("scope "),
                                 f"scope {GUARD}-{guardian}.scope {guardian} TimeoutStopUSec=3000000",
                                 "the guardian asks for a scope of its own, for itself, that a stop ends in moments")
                self.assertTrue(wait_for(lambda: cgroup_of(guardian) == cgroups.guard, 10))
                self.assertEqual(cgroup_of(proc.pid), cgroups.kavrel)
                cgroups.kill_kavrel()
                ended = time.monotonic()
                self.assertEqual(proc.wait(timeout=30), -signal.SIGKILL)
                self.assert_given_back_at_once(lambda: dconf_dump(env) == self.before, ended)
                self.assertNotIn(NO_SCOPE, read_log(log), "a scope granted is no news for the log")
            finally:
                manager.close()

    def test_gnome_scope_killed_without_a_user_manager(self):
        # No systemd user manager on the bus: the guardian stays in kavrel's cgroup, as it always was, and the
        # kill takes it too; the next start is the line left.
        cgroups = self.cgroups()
        with DesktopBus(self.home.name) as env:
            log = tempfile.TemporaryFile()
            proc = self.start_connected(env, self.gnome_ours(env), cgroups.join_kavrel, log)
            [guardian] = guardians(self.home.name)
            self.assertEqual(cgroup_of(guardian), cgroups.kavrel)
            self.assertIn(NO_SCOPE + "GDBus.Error:org.freedesktop.DBus.Error.", read_log(log),
                          "kavrel's log says the guardian has no scope of its own, and why")
            cgroups.kill_kavrel()
            self.assertEqual(proc.wait(timeout=30), -signal.SIGKILL)
            self.assertTrue(wait_for(lambda: not guardians(self.home.name), 10))
            self.assertTrue(self.gnome_ours(env)(), "nothing restored the keys")
            self.next_start_gives_back(env)

    def test_kde_compositor_gone(self):
        kioslaverc = f"{self.home.name}/config/kioslaverc"
        os.makedirs(os.path.dirname(kioslaverc), exist_ok=True)
        with open(kioslaverc, "w") as f:
            f.write(KIOSLAVERC)

        def given_back():
            with open(kioslaverc) as f:
                return f.read() == KIOSLAVERC
        try:
            session = WaylandSession(self.home.name)
            session.bus.desktop.update(XDG_CURRENT_DESKTOP="KDE",
                                       XDG_CONFIG_DIRS=f"{self.home.name}/no-system-config")
            with session as env:
                proc = self.start_connected(session.on_wayland, lambda: kde_reads(env, "ProxyType") == "1" and
                                            kde_reads(env, "httpProxy").startswith("http://127.0.0.1 "))
                session.kill_compositor()
                self.assertNotEqual(proc.wait(timeout=30), 0)
                ended = time.monotonic()
                self.assert_given_back_at_once(given_back, ended)
                self.assertEqual(kde_reads(env, "ProxyType"), "2", "KDE reads the user's PAC setting again")
                self.assertEqual(dconf_dump(env), self.before, "GNOME's keys untouched on KDE")
        finally:
            os.remove(kioslaverc)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
