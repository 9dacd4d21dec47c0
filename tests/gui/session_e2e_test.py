#!/usr/bin/env python3
"""kavrel inside a desktop session, with the session's own programs on a private bus (stand-ins for the session
manager and the desktop portal, Debian's status-notifier-watcher): ending with the session (signals, the session
manager's end of session) puts the user's GNOME proxy settings back key for key, and a log-out the user cancels
leaves kavrel connected; the tray item comes back with a panel that starts late or restarts; the hot keys work
through the desktop portal's GlobalShortcuts.

Run by CTest through run-e2e (Xvfb, dbus-run-session); argv: KAVREL SESSION_MANAGER SHORTCUTS_PORTAL CLOSE_WINDOW.
Needs KAVREL_SING_BOX.
"""
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

from harness import (
    TITLE, TITLE_RE, Driver, OwnBus, StandIn, TemporaryHome, engine_inbound, install_beside_engine, offline_config,
    port_open, private_env, visible_windows, wait_for)

KAVREL, SESSION_MANAGER, SHORTCUTS_PORTAL, CLOSE_WINDOW, TRAY_HOST = (sys.argv[1:6] + [""] * 5)[:5]

APP = "vn.telmor.kavrel"
PROXY_SCHEMA = "org.gnome.system.proxy"
# The user's own setting before kavrel: a PAC address in "auto" mode, with manual values left from before.
USER_SETTING = [
    ("", "mode", "'auto'"),
    ("", "autoconfig-url", "'http://wpad.example/proxy.pac'"),
    ("", "ignore-hosts", "['localhost', '127.0.0.0/8', '*.corp.example']"),
    (".http", "host", "'old.example'"),
    (".http", "port", "3128"),
    (".http", "use-authentication", "true"),
    (".socks", "host", "'socks.example'"),
    (".socks", "port", "1080"),
]


def gsettings(env, *args):
    return subprocess.run(["gsettings", *args], env=env, capture_output=True, text=True, check=True).stdout


def gnome_keys(env):
    """Every key of the proxy schema and its children, as gsettings lists them."""
    return sorted(gsettings(env, "list-recursively", PROXY_SCHEMA).splitlines())


def desktop_env(home):
    """A GNOME desktop: its settings in dconf under home, where they outlive each program."""
    return dict(private_env(home), GSETTINGS_BACKEND="dconf", XDG_CURRENT_DESKTOP="GNOME", LANGUAGE="", LC_ALL="",
                LC_MESSAGES="", LANG="en_US.UTF-8")


class DesktopBus(OwnBus):
    """A session bus of the test's own whose services (dconf) keep to home; its environment for the programs."""

    def __init__(self, home):
        self.desktop = desktop_env(home)
        super().__init__(self.desktop)

    def __enter__(self):
        super().__enter__()
        return dict(self.desktop, DBUS_SESSION_BUS_ADDRESS=self.address)


def prepare(driver, settings_change, links):
    """Adds the proxies of links and saves the settings change; the ids of the proxies."""
    ids = []
    for link in links:
        added = driver.invoke("add_proxy_link", {"link": link})
        assert "ok" in added, added
        ids.append(added["ok"]["id"])
    # The page records the version it has shown once at start; save after it, not under it.
    assert wait_for(lambda: driver.invoke("get_settings")["ok"].get("lastSeenVersion"))
    save_settings(driver, **settings_change)
    return ids


def save_settings(driver, **change):
    settings = driver.invoke("get_settings")["ok"]
    settings.update(change)
    saved = driver.invoke("save_settings", {"settings": settings})
    assert "ok" in saved, saved


def connected_once(kavrel, home, env):
    """kavrel installed under home beside the engine, run once: a proxy added, system-proxy mode with auto-connect
    saved (each later start connects that proxy again), connected and disconnected. Its program and options."""
    os.makedirs(f"{home}/install")
    program = install_beside_engine(kavrel, f"{home}/install")
    options = offline_config(home)
    driver = Driver(env, program, options)
    try:
        [proxy] = prepare(driver, {"mode": "systemProxy", "autoConnect": True, "autoCheckUpdate": False},
                          ["socks5://127.0.0.1:9#Thử"])
        status = driver.invoke("connect", {"id": proxy})
        assert status.get("ok", {}).get("state") == "connected", status
        disconnected = driver.invoke("disconnect")
        assert "ok" in disconnected, disconnected
    finally:
        driver.quit()
    return program, options


class EndsWithTheSession(unittest.TestCase):
    """Connected in system-proxy mode, kavrel ends as the tray's Quit ends it whatever ends the session, and exits 0."""

    @classmethod
    def setUpClass(cls):
        if not os.access(os.environ.get("KAVREL_SING_BOX", ""), os.X_OK):
            raise unittest.SkipTest("no engine")
        cls.home = TemporaryHome(prefix="kavrel-end-")
        home = cls.home.name
        cls.marker = f"{home}/data/vn.telmor.kavrel/system-proxy.json"
        with DesktopBus(home) as env:
            for suffix, key, value in USER_SETTING:
                gsettings(env, "set", PROXY_SCHEMA + suffix, key, value)
            cls.before = gnome_keys(env)
            cls.program, cls.options = connected_once(KAVREL, home, env)
            after = gnome_keys(env)
            assert after == cls.before, set(after) ^ set(cls.before)

    @classmethod
    def tearDownClass(cls):
        cls.home.cleanup()

    def start_connected(self, env):
        """kavrel started at log-on, once it has connected: GNOME then points at its engine."""
        proc = subprocess.Popen([self.program, "--automation", *self.options, "--autostart"], env=env,
                                stderr=subprocess.DEVNULL)
        connected = wait_for(lambda: self.points_at_kavrel(env), 30)
        if not connected:
            proc.kill()
            proc.wait()
        self.assertTrue(connected, "the start connects the last proxy")
        self.assertTrue(os.path.exists(self.marker))
        return proc

    @staticmethod
    def points_at_kavrel(env):
        return (gsettings(env, "get", PROXY_SCHEMA, "mode").strip() == "'manual'" and
                gsettings(env, "get", PROXY_SCHEMA + ".http", "host").strip() == "'127.0.0.1'")

    def assert_still_connected(self, proc, env):
        """A while later kavrel still runs, its engine still listens and GNOME still points at it."""
        time.sleep(1.5)
        self.assertIsNone(proc.poll(), "kavrel still runs")
        self.assertTrue(self.points_at_kavrel(env), "the desktop's proxy is still kavrel's")
        self.assertTrue(os.path.exists(self.marker))
        self.assertTrue(port_open(engine_inbound(self.home.name)), "the engine still listens")

    def assert_given_back(self, env):
        self.assertEqual(gnome_keys(env), self.before, "every key as the user had it")
        self.assertFalse(os.path.exists(self.marker), "the restore marker is cleared")

    def test_signals(self):
        # A second signal while the first one's shutdown runs does not cut it short.
        for signals in ([signal.SIGTERM, signal.SIGHUP], [signal.SIGINT], [signal.SIGHUP],
                        [signal.SIGTERM, signal.SIGTERM, signal.SIGINT]):
            names = "+".join(s.name for s in signals)
            with self.subTest(names), DesktopBus(self.home.name) as env:
                proc = self.start_connected(env)
                for s in signals:
                    proc.send_signal(s)
                self.assertEqual(proc.wait(timeout=30), 0)
                self.assert_given_back(env)

    def test_display_goes_away(self):
        # An X11 session that ends by stopping its X server, with no session manager and no signal first.
        server = subprocess.Popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            display = server.stdout.readline().strip()
            with DesktopBus(self.home.name) as env:
                env = dict(env, DISPLAY=f":{display}")
                proc = self.start_connected(env)
                server.terminate()
                server.wait()
                self.assertEqual(proc.wait(timeout=60), 0)
                self.assert_given_back(env)
        finally:
            if server.poll() is None:
                server.kill()
                server.wait()
            server.stdout.close()

    def test_session_manager(self):
        # The session manager asks first ("query"), and the log-out may still be cancelled ("cancel"): the
        # question ends nothing. The end itself ("end", "stop"), asked first or not, ends the connection and puts
        # the settings back before the program exits 0.
        for steps in (["query", "cancel", "query", "end"], ["query", "end"], ["end"], ["stop"]):
            with self.subTest(" ".join(steps)), DesktopBus(self.home.name) as env:
                manager = StandIn(SESSION_MANAGER, env)
                proc = None
                try:
                    self.assertEqual(manager.next_line(), "ready")
                    proc = self.start_connected(env)
                    self.assertIsNotNone(manager.line_starting(f"registered {APP}"))
                    for step in steps:
                        manager.send(f"{step} {APP}")
                        if step == "query":
                            lines = manager.lines_until(f"response {APP}")
                            self.assertIsNotNone(lines, "the question is answered")
                            self.assertEqual(lines[-1], f"response {APP} true")
                            self.assertFalse([l for l in lines if l.startswith("inhibit")], "nothing to wait for")
                        if step in ("query", "cancel"):
                            self.assert_still_connected(proc, env)
                    self.assertEqual(proc.wait(timeout=30), 0)
                    self.assert_given_back(env)
                finally:
                    if proc and proc.poll() is None:
                        proc.kill()
                        proc.wait()
                    manager.close()


class TrayWithALatePanel(unittest.TestCase):
    """Debian's status-notifier-watcher starts after kavrel and restarts: it owns its name a moment before it serves
    its object, and the item still registers each time, with its menu acting. The panel's host is there throughout
    and registers with each watcher, so closing the window hides it into the tray."""

    def test_item_registers_each_time_the_watcher_appears(self):
        watcher_program = shutil.which("status-notifier-watcher")
        self.assertIsNotNone(watcher_program, "status-notifier-watcher is missing (scripts/setup installs it)")
        with TemporaryHome(prefix="kavrel-panel-") as home, OwnBus() as bus:
            env = dict(private_env(home), DBUS_SESSION_BUS_ADDRESS=bus.address, LANGUAGE="", LC_ALL="",
                       LC_MESSAGES="", LANG="en_US.UTF-8")
            self.assertTrue(wait_for(lambda: not visible_windows()))
            host = StandIn(TRAY_HOST, env)
            self.assertEqual(host.next_line(), "ready")
            proc = subprocess.Popen([KAVREL, "--automation", *offline_config(home), "--autostart"], env=env,
                                    stderr=subprocess.DEVNULL)
            watcher = None
            try:
                # Set-up has run (its window exists, hidden) before any panel is there.
                self.assertTrue(wait_for(lambda: subprocess.run(["xdotool", "search", "--name", TITLE_RE],
                                                                capture_output=True).stdout.strip()))
                item = f"org.kde.StatusNotifierItem-{proc.pid}-1"
                for start in range(4):
                    watcher = subprocess.Popen([watcher_program], env=env, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL)
                    self.assertEqual(host.line_starting("registered", 60), "registered", f"host at start {start}")
                    self.assertTrue(wait_for(lambda: f"'{item}'" in self.watcher_property(
                        env, "RegisteredStatusNotifierItems"), 20), f"registered at start {start}")
                    tip = self.gdbus(env, item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                                     "org.kde.StatusNotifierItem", "ToolTip")
                    self.assertIn("'ZEVRIN Kavrel: Not connected'", tip)
                    self.gdbus(env, item, "/MenuBar", "com.canonical.dbusmenu.Event", "1", "clicked", "<0>", "0")
                    self.assertTrue(wait_for(visible_windows), f"its menu shows the window at start {start}")
                    subprocess.run([CLOSE_WINDOW, TITLE], check=True)
                    self.assertTrue(wait_for(lambda: not visible_windows()))
                    # The panel restarts.
                    watcher.terminate()
                    watcher.wait()
                    watcher = None
                    self.assertTrue(wait_for(lambda: "true" not in self.gdbus(
                        env, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                        "org.kde.StatusNotifierWatcher")))
                self.gdbus(env, item, "/MenuBar", "com.canonical.dbusmenu.Event", "6", "clicked", "<0>", "0")
                self.assertEqual(proc.wait(timeout=30), 0, "Quit ends the program")
            finally:
                if watcher:
                    watcher.terminate()
                    watcher.wait()
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                host.close()

    def watcher_property(self, env, name):
        r = subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                            "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
                            "org.kde.StatusNotifierWatcher", name], env=env, capture_output=True, text=True,
                           timeout=30)
        return r.stdout

    def gdbus(self, env, dest, path, method, *args):
        r = subprocess.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method", method,
                            "--", *args], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout


class HotkeysThroughThePortal(unittest.TestCase):
    """Where the desktop portal offers GlobalShortcuts, the keys are bound there and its Activated acts as the key."""

    def test_bound_activated_refused_and_closed(self):
        if not os.access(os.environ.get("KAVREL_SING_BOX", ""), os.X_OK):
            self.skipTest("no engine")
        with TemporaryHome(prefix="kavrel-portal-") as home, OwnBus() as bus:
            env = dict(private_env(home), DBUS_SESSION_BUS_ADDRESS=bus.address, LANGUAGE="", LC_ALL="",
                       LC_MESSAGES="", LANG="en_US.UTF-8", GSETTINGS_BACKEND="memory")
            os.makedirs(f"{home}/install")
            program = install_beside_engine(KAVREL, f"{home}/install")
            portal = StandIn(SHORTCUTS_PORTAL, env)
            driver = None
            try:
                self.assertEqual(portal.next_line(), "ready")
                driver = Driver(env, program, offline_config(home))
                session = portal.line_starting("session ")
                self.assertIsNotNone(session)
                self.assertEqual(portal.next_line(), "bind toggle ALT+SHIFT+p Connect or disconnect the proxy")
                self.assertEqual(portal.next_line(), "bind next ALT+SHIFT+n Next proxy")
                self.assertTrue(wait_for(lambda: driver.invoke("hotkey_status") ==
                                         {"ok": {"enabled": True, "failed": []}}))

                first, _ = prepare(driver, {"mode": "systemProxy", "autoCheckUpdate": False},
                                   ["socks5://127.0.0.1:9#Một", "socks5://127.0.0.1:10#Hai"])
                status = driver.invoke("connect", {"id": first})
                self.assertEqual(status.get("ok", {}).get("state"), "connected", status)

                def shown(state, name=None):
                    def holds():
                        s = driver.invoke("get_status")["ok"]
                        return s["state"] == state and (name is None or s["proxyName"] == name)
                    return wait_for(holds)

                # Alt+Shift+P disconnects, then connects the last proxy again; Alt+Shift+N goes to the next one.
                portal.send("activate toggle")
                self.assertTrue(shown("disconnected"), "the toggle key disconnects")
                portal.send("activate toggle")
                self.assertTrue(shown("connected", "Một"), "and connects the last proxy again")
                portal.send("activate next")
                self.assertTrue(shown("connected", "Hai"), "the next key switches")

                # Turning the keys off closes the session; on again, the desktop refuses one of them.
                portal.send("refuse next")
                save_settings(driver, hotkeys=False)
                self.assertEqual(portal.next_line(), "closed " + session.split(" ", 1)[1])
                self.assertEqual(driver.invoke("hotkey_status"), {"ok": {"enabled": False, "failed": []}})
                save_settings(driver, hotkeys=True)
                self.assertIsNotNone(portal.line_starting("bind next "))
                self.assertTrue(wait_for(lambda: driver.invoke("hotkey_status") ==
                                         {"ok": {"enabled": True, "failed": ["Alt+Shift+N"]}}),
                                "a refused binding reads as failed")
                portal.send("activate toggle")
                self.assertTrue(shown("disconnected"), "the bound key still acts")
            finally:
                if driver:
                    driver.quit()
                portal.close()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
