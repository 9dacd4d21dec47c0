#!/usr/bin/env python3
"""kavrel ends at once however it is ended while its lookups, a check and an update check wait on a name server that
never answers (offline, a captive portal, an upstream whose DNS is down): the tray's Quit, SIGTERM, SIGINT, SIGHUP
and the session manager's end of session each end the connection, put the user's GNOME proxy settings back key for
key, and kavrel is gone right after, not when the system resolver gives up (20 s).

Run by CTest through run-isolated and tests/standins/silent-resolver (Xvfb, a private session bus, a network
namespace with loopback alone, a resolver that never answers); argv: KAVREL SESSION_MANAGER. Needs KAVREL_SING_BOX
and Debian's status-notifier-watcher.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

import session_e2e_test as session  # as a module: its test cases are not run here
from harness import Driver, StandIn, TemporaryHome, install_beside_engine, running, wait_for

KAVREL, SESSION_MANAGER = (sys.argv[1:3] + [""] * 2)[:2]

# Every outside address kavrel asks, under names the silent name server is asked for and never answers.
STUCK = {
    "updateUrl": "https://feed.stuck.test/kavrel.json",
    "latencyUrl": "https://latency.stuck.test/generate_204",
    "ipApiUrl": "http://ip-api.stuck.test/json/",
    "ipinfoUrl": "https://ipinfo.stuck.test/json",
    "ipifyUrl": "https://ipify.stuck.test/?format=json",
    "exitIpinfoUrl": "https://exit.stuck.test/json",
    "exitIpApiUrl": "http://exit-two.stuck.test/json/",
    "ipv6EchoUrl": "https://echo.stuck.test/",
}
# What is in flight when kavrel is ended: the leak test's IPv6 echo, the update check and a check of a proxy known by
# name, each waiting on its name.
IN_FLIGHT = ["echo.stuck.test", "feed.stuck.test", "proxy.stuck.test"]
# Far below the 8 s of an exit-IP lookup and the 20 s the resolver takes to give up; the figure itself is
# scripts/bench's.
SOON = 3.0


def asked():
    """Every name the silent name server was asked, in order, once per query."""
    with open(os.environ["SILENT_RESOLVER_LOG"]) as f:
        return f.read().split()


def fire_and_wait(driver, named):
    """Starts the leak test, an update check and a check of the proxy named (by id), and waits until each waits on
    its name."""
    before = asked()
    post(driver, "leak_test", {})
    post(driver, "check_update", {})
    post(driver, "check_proxies", {"ids": [named]})
    return wait_for(lambda: all(asked().count(n) > before.count(n) for n in IN_FLIGHT), 20)


def post(driver, cmd, args):
    """Sends a command as the front end does, without waiting for its answer."""
    driver.run("window.webkit.messageHandlers.kavrel.postMessage({cmd: arguments[0], args: arguments[1]});"
               " return true;", cmd, args)


class EndsWhileLookupsHang(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if "SILENT_RESOLVER_LOG" not in os.environ:
            raise unittest.SkipTest("runs under tests/standins/silent-resolver")
        if not os.access(os.environ.get("KAVREL_SING_BOX", ""), os.X_OK):
            raise unittest.SkipTest("no engine")
        cls.home = TemporaryHome(prefix="kavrel-stuck-dns-")
        home = cls.home.name
        cls.marker = f"{home}/data/vn.telmor.kavrel/system-proxy.json"
        os.makedirs(f"{home}/install")
        cls.program = install_beside_engine(KAVREL, f"{home}/install")
        config = f"{home}/stuck.json"
        with open(config, "w") as f:
            json.dump(STUCK, f)
        cls.options = ["--test-config", config]
        with session.DesktopBus(home) as env:
            for suffix, key, value in session.USER_SETTING:
                session.gsettings(env, "set", session.PROXY_SCHEMA + suffix, key, value)
            cls.before = session.gnome_keys(env)
            driver = Driver(env, cls.program, cls.options)
            try:
                # The update check runs only when asked below; the proxies stay for every case.
                cls.proxy, cls.named = session.prepare(driver, {"mode": "systemProxy", "autoCheckUpdate": False},
                                               ["socks5://127.0.0.1:9#Thử", "http://proxy.stuck.test:8080#Tên"])
            finally:
                driver.quit()

    @classmethod
    def tearDownClass(cls):
        cls.home.cleanup()

    def connected_with_lookups_in_flight(self, env):
        """kavrel connected in system-proxy mode with the leak test, an update check and a check under way, each
        waiting on its name; its driver and pid."""
        driver = Driver(env, self.program, self.options)
        [pid] = driver.children()
        status = driver.invoke("connect", {"id": self.proxy})
        self.assertEqual(status.get("ok", {}).get("state"), "connected", status)
        self.assertTrue(session.EndsWithTheSession.points_at_kavrel(env))
        self.assertTrue(fire_and_wait(driver, self.named), f"under way: {set(asked())}")
        return driver, pid

    def assert_ends_soon(self, pid, env):
        """The setting comes back, and kavrel is gone soon after it."""
        back = gone = None
        end = time.monotonic() + 60
        while (back is None or gone is None) and time.monotonic() < end:
            now = time.monotonic()
            if back is None and not os.path.exists(self.marker):
                back = now
            if gone is None and not running(pid):
                gone = now
            time.sleep(0.005)
        self.assertIsNotNone(back, "the connection ends")
        self.assertIsNotNone(gone, "kavrel ends")
        self.assertLess(gone - back, SOON, "kavrel is gone right after the connection's end")
        self.assertEqual(session.gnome_keys(env), self.before, "every key as the user had it")

    def run_case(self, end, with_env=None):
        with session.DesktopBus(self.home.name) as env:
            extra = with_env(env) if with_env else None
            driver = None
            try:
                driver, pid = self.connected_with_lookups_in_flight(env)
                end(env, pid, extra)
                self.assert_ends_soon(pid, env)
            finally:
                if driver:
                    driver.quit()
                if extra:
                    extra.close()

    def test_signals(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(sig.name):
                self.run_case(lambda env, pid, _, sig=sig: os.kill(pid, sig))

    def test_tray_quit(self):
        def watcher(env):
            program = shutil.which("status-notifier-watcher")
            self.assertIsNotNone(program, "status-notifier-watcher is missing (scripts/setup installs it)")
            return Watcher(program, env)

        def quit_from_the_menu(env, pid, _):
            item = f"org.kde.StatusNotifierItem-{pid}-1"
            self.assertTrue(wait_for(lambda: f"'{item}'" in gdbus(
                env, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
                "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"), 20), "the tray item registers")
            gdbus(env, item, "/MenuBar", "com.canonical.dbusmenu.Event", "6", "clicked", "<0>", "0")

        self.run_case(quit_from_the_menu, watcher)

    def test_session_manager_ends_the_session(self):
        def manager(env):
            standin = StandIn(SESSION_MANAGER, env)
            self.assertEqual(standin.next_line(), "ready")
            return standin

        def end_session(env, pid, standin):
            self.assertIsNotNone(standin.line_starting(f"registered {session.APP}"))
            standin.send(f"end {session.APP}")

        self.run_case(end_session, manager)


class Watcher:
    def __init__(self, program, env):
        self.proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def gdbus(env, dest, path, method, *args):
    r = subprocess.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method", method, "--",
                        *args], env=env, capture_output=True, text=True, timeout=30)
    return r.stdout


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
