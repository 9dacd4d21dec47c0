#!/usr/bin/env python3
"""kavrel as a user sees it: WebKitWebDriver drives the real program under Xvfb on a private session bus.

Run by CTest through run-e2e (Xvfb, dbus-run-session); argv: KAVREL CLOSE_WINDOW.
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

KAVREL = sys.argv[1] if len(sys.argv) > 1 else "kavrel"
CLOSE_WINDOW = sys.argv[2] if len(sys.argv) > 2 else "close_window"
TITLE = "ZEVRIN Kavrel"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, seconds=20.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    return predicate()


def visible_windows():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                         capture_output=True, text=True)
    return out.stdout.split()


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Driver:
    def __init__(self, env):
        self.port = free_port()
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self._alive(), 10)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": KAVREL, "args": ["--automation"]}}}}
        self.session = self.request("POST", "/session", caps)["sessionId"]

    def _alive(self):
        try:
            self.request("GET", "/status")
            return True
        except OSError:
            return False

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=60) as r:
            return json.loads(r.read())["value"]

    def run(self, script, *args):
        return self.request("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        return self.request("POST", f"/session/{self.session}/execute/async", {"script": script, "args": list(args)})

    def invoke(self, cmd, args=None):
        """Posts as the front end's bridge does; a failure arrives as the error's message."""
        return self.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.kavrel.postMessage({cmd: arguments[0], args: arguments[1]})"
            ".then(v => done({ok: v}), e => done({err: e instanceof Error ? e.message : e}));",
            cmd, args if args is not None else {})

    def url(self):
        return self.request("GET", f"/session/{self.session}/url")

    def children(self):
        """Processes the driver started (the kavrel under test)."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == self.proc.pid:
                found.append(int(pid))
        return found

    def quit(self):
        started = self.children()
        try:
            self.request("DELETE", f"/session/{self.session}")
        except OSError:
            pass  # the session may already have ended with its window
        finally:
            self.proc.terminate()
            self.proc.wait()
            for pid in started:  # a kavrel the session did not close
                try:
                    os.kill(pid, 15)
                except ProcessLookupError:
                    pass
            wait_for(lambda: not any(map(running, started)), 10)


class KavrelEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.TemporaryDirectory(prefix="kavrel-e2e-")
        cls.env = dict(os.environ, HOME=cls.home.name, XDG_DATA_HOME=f"{cls.home.name}/data",
                       XDG_CONFIG_HOME=f"{cls.home.name}/config",
                       WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1", WEBKIT_DISABLE_COMPOSITING_MODE="1")
        cls.driver = Driver(cls.env)
        wait_for(lambda: cls.driver.run("return document.readyState") == "complete")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.home.cleanup()

    def test_1_page_calls_commands(self):
        d = self.driver
        self.assertEqual(d.run("return typeof window.webkit.messageHandlers.kavrel"), "object")
        self.assertEqual(d.invoke("platform_info"), {"ok": {"os": "linux", "vpnPermission": True}})
        self.assertEqual(d.invoke("hotkey_status"), {"ok": {"enabled": False, "failed": []}})
        self.assertEqual(d.invoke("installed_apps"), {"err": "Chỉ có trên Android"})
        self.assertEqual(d.invoke("Platform_info"), {"err": "Command Platform_info not found"})
        self.assertEqual(d.invoke("app_version"), {"ok": "1.10.0"})
        self.assertEqual(d.invoke("autostart_enabled"), {"ok": False})
        self.assertEqual(d.invoke("open_url", {"url": "http://telmor.vn/"}), {"err": "url not allowed by the scope"})
        # Many calls in a row: the main frame's handler keeps its token across garbage collections.
        many = d.run_async(
            "const done = arguments[0]; (async () => {"
            "  for (let i = 0; i < 3000; i++)"
            "    await window.webkit.messageHandlers.kavrel.postMessage({cmd: 'platform_info', args: {}});"
            "  done('all answered'); })().catch(e => done(e.message));")
        self.assertEqual(many, "all answered")

    def test_2_policy_blocks_inline_script_and_other_frames(self):
        d = self.driver
        d.run("const s = document.createElement('script'); s.textContent = 'window.inlineRan = true;';"
              "document.head.appendChild(s);")
        self.assertIsNone(d.run("return window.inlineRan === undefined ? null : true"))
        # The page itself cannot reach the network: its policy refuses the connection before it is made.
        violated = d.run_async(
            "const done = arguments[0];"
            "document.addEventListener('securitypolicyviolation', e => done(e.effectiveDirective), {once: true});"
            "fetch('http://127.0.0.1:9/').catch(() => {});")
        self.assertEqual(violated, "connect-src")
        # A frame other than the main one posts without the main frame's token and is refused.
        refused = d.run_async(
            "const done = arguments[0];"
            "const f = document.createElement('iframe'); f.src = '/index.html';"
            "f.onload = () => f.contentWindow.webkit.messageHandlers.kavrel"
            "  .postMessage({cmd: 'platform_info', args: {}})"
            "  .then(v => done({ok: v}), e => done({err: e && e.message !== undefined ? e.message : e}));"
            "document.body.appendChild(f);")
        self.assertEqual(refused, {"err": "not allowed"})

    def test_3_event_reaches_a_hidden_page(self):
        d = self.driver
        self.assertTrue(wait_for(visible_windows))
        subprocess.run([CLOSE_WINDOW, TITLE], check=True)
        self.assertTrue(wait_for(lambda: not visible_windows()), "closing hides the window")
        d.run("window.seen = []; const page = window.__kavrelEvent;"
              "window.__kavrelEvent = (name, payload) => { window.seen.push({name, payload}); if (page) page(name, payload); };")
        payload = {"total": 3, "cancelled": False}
        self.assertEqual(d.invoke("automation_emit", {"name": "check-done", "payload": payload}), {"ok": None})
        got = wait_for(lambda: d.run("return window.seen"))
        self.assertEqual(got, [{"name": "check-done", "payload": payload}])
        self.assertFalse(visible_windows())

    def test_4_second_launch_raises_the_first(self):
        self.assertFalse(visible_windows())
        # Opening the data folder would clear "update"; the second launch must not touch it.
        kept = f"{self.home.name}/data/vn.telmor.kavrel/update/kept"
        os.makedirs(os.path.dirname(kept), exist_ok=True)
        open(kept, "w").close()
        second = subprocess.run([KAVREL], env=self.env, capture_output=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertTrue(os.path.exists(kept))
        self.assertTrue(wait_for(visible_windows), "the first instance shows its window")

    def test_5_navigation_elsewhere_is_refused(self):
        d = self.driver
        d.run("window.location.href = 'http://127.0.0.1:9/';")
        time.sleep(1)
        self.assertTrue(d.url().startswith("kavrel://app/"))
        d.run("window.open('http://127.0.0.1:9/');")
        time.sleep(0.5)
        handles = d.request("GET", f"/session/{d.session}/window/handles")
        self.assertEqual(len(handles), 1)

    def test_7_style_sheets_apply(self):
        # A type with parameters once left style sheets without a type; with nosniff they were dropped.
        d = self.driver
        counts = d.run("return [...document.styleSheets].map(s => s.cssRules.length)")
        self.assertTrue(counts and all(n > 0 for n in counts), counts)
        fetched = d.run_async("const done = arguments[0];"
                              "fetch(document.styleSheets[0].href).then(r => done(r.headers.get('content-type')))")
        self.assertEqual(fetched, "text/css; charset=utf-8")

    def test_6_storage_and_bridge_survive_a_reload(self):
        d = self.driver
        self.assertEqual(d.run("return [location.origin, window.isSecureContext]"), ["kavrel://app", True])
        d.run("localStorage.setItem('kavrel.e2e-probe', 'kept');")
        d.run("location.reload();")
        time.sleep(0.5)
        self.assertTrue(wait_for(lambda: d.run("return document.readyState") == "complete"))
        self.assertEqual(d.run("return localStorage.getItem('kavrel.e2e-probe')"), "kept")
        self.assertEqual(d.invoke("platform_info"), {"ok": {"os": "linux", "vpnPermission": True}})


def private_env(home):
    return dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
                WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1", WEBKIT_DISABLE_COMPOSITING_MODE="1")


class OwnBus:
    """A session bus of the test's own, so that instances of other tests are not found."""

    def __enter__(self):
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                     stdout=subprocess.PIPE, text=True)
        self.address = self.proc.stdout.readline().strip()
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait()


class StartHidden(unittest.TestCase):
    def test_autostart_stays_hidden_until_a_plain_launch(self):
        with tempfile.TemporaryDirectory(prefix="kavrel-auto-") as home, OwnBus() as bus:
            env = dict(private_env(home), DBUS_SESSION_BUS_ADDRESS=bus.address)
            self.assertFalse(visible_windows())
            first = subprocess.Popen([KAVREL, "--autostart"], env=env, stderr=subprocess.DEVNULL)
            try:
                # The window exists (set-up ran) but is not shown.
                exists = wait_for(lambda: subprocess.run(["xdotool", "search", "--name", f"^{TITLE}$"],
                                                         capture_output=True, text=True).stdout.split())
                self.assertTrue(exists)
                self.assertTrue(os.path.isfile(f"{home}/data/vn.telmor.kavrel/proxies.db"))
                time.sleep(0.5)
                self.assertFalse(visible_windows())
                second = subprocess.run([KAVREL, "--autostart"], env=env, capture_output=True, timeout=30)
                self.assertEqual(second.returncode, 0)
                shown = wait_for(visible_windows)
                self.assertTrue(shown)
                # Sized from the 1920 by 1080 screen: 82 % by 86 %.
                geometry = subprocess.run(["xdotool", "getwindowgeometry", shown[0]], capture_output=True,
                                          text=True).stdout
                self.assertIn("Geometry: 1574x929", geometry)
            finally:
                first.terminate()
                first.wait()

    def test_test_configuration_needs_automation(self):
        with tempfile.TemporaryDirectory(prefix="kavrel-conf-") as home:
            r = subprocess.run([KAVREL, "--test-config", f"{home}/t.json"], env=private_env(home),
                               capture_output=True, text=True, timeout=30)
            self.assertEqual(r.returncode, 2)
            self.assertIn("--automation", r.stderr)
            self.assertFalse(os.path.exists(f"{home}/data"))

class FailureBox(unittest.TestCase):
    def test_store_that_cannot_open(self):
        with tempfile.TemporaryDirectory(prefix="kavrel-fail-") as home:
            env = private_env(home)
            os.makedirs(f"{home}/data/vn.telmor.kavrel/proxies.db")  # a folder where the store should be
            # Its own bus: the program must not hand over to the running instance of the other test.
            proc = subprocess.Popen(["dbus-run-session", "--", KAVREL], env=env, stderr=subprocess.PIPE)
            self.assertTrue(wait_for(visible_windows), "the failure box is shown")
            subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$", "windowfocus", "--sync",
                            "key", "Return"], check=False)
            _, err = proc.communicate(timeout=30)
            self.assertEqual(proc.returncode, 1)
            self.assertIn("ZEVRIN Kavrel không mở được:\n\nKhông mở được kho proxy: ", err.decode())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
