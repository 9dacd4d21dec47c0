#!/usr/bin/env python3
"""kavrel as a user sees it: WebKitWebDriver drives the real program under Xvfb on a private session bus.

Run by CTest through run-e2e (Xvfb, dbus-run-session); argv: KAVREL CLOSE_WINDOW TRAY_WATCHER MINIMIZING_WM.
"""
import glob
import json
import os
import subprocess
import sys
import shutil
import time
import unittest

from harness import (
    NOT_COMPOSITED, TITLE, TITLE_RE, Driver, OwnBus, TemporaryHome, offline_config, private_env, running,
    visible_windows, wait_for)
from list_bench import HOME_LOADED, thread_cpu, web_process

KAVREL = sys.argv[1] if len(sys.argv) > 1 else "kavrel"
CLOSE_WINDOW = sys.argv[2] if len(sys.argv) > 2 else "close_window"
TRAY_WATCHER = sys.argv[3] if len(sys.argv) > 3 else "tray_watcher"
MINIMIZING_WM = sys.argv[4] if len(sys.argv) > 4 else "minimizing_wm"


class KavrelEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = TemporaryHome(prefix="kavrel-e2e-")
        cls.env = private_env(cls.home.name)
        cls.driver = Driver(cls.env, KAVREL, offline_config(cls.home.name))
        wait_for(lambda: cls.driver.run("return document.readyState") == "complete")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.home.cleanup()

    def test_1_page_calls_commands(self):
        d = self.driver
        self.assertEqual(d.run("return typeof window.webkit.messageHandlers.kavrel"), "object")
        self.assertEqual(d.invoke("platform_info"), {"ok": {"os": "linux", "vpnPermission": True}})
        self.assertEqual(d.invoke("hotkey_status"), {"ok": {"enabled": True, "failed": []}})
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
        # No tray shows kavrel in this session: closing minimizes the window, which the window manager then takes
        # off the screen, and it stays in the window list.
        wm = subprocess.Popen([MINIMIZING_WM], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(wm.stdout.readline().strip(), "ready")
            subprocess.run([CLOSE_WINDOW, TITLE], check=True)
            self.assertEqual(wm.stdout.readline().strip(), "iconified", "closing without a tray minimizes")
        finally:
            wm.stdin.close()
            wm.wait(timeout=30)
        self.assertTrue(wait_for(lambda: not visible_windows()), "the minimized window is off the screen")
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
        # The launcher's startup id goes with the second launch to the window it raises.
        startup_id = "kavrel-e2e-4242_TIME4242"
        second = subprocess.run([KAVREL], env=dict(self.env, DESKTOP_STARTUP_ID=startup_id), capture_output=True,
                                timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertTrue(os.path.exists(kept))
        windows = wait_for(visible_windows)
        self.assertTrue(windows, "the first instance shows its window")
        got = subprocess.run(["xprop", "-id", windows[0], "_NET_STARTUP_ID"], capture_output=True, text=True).stdout
        self.assertIn(f'"{startup_id}"', got, "the first instance shows its window for the launcher's start")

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

    def test_8_large_answers_cross_in_parts(self):
        # A list of more than a mebibyte of text reaches the page in parts, whole and in order, parsed or as its
        # text; small answers keep crossing as the reply itself.
        d = self.driver
        lines = "\n".join(f"10.9.{i >> 8}.{i & 255}:{2000 + i}" for i in range(6000))
        self.assertEqual(d.invoke("import_proxies", {"text": lines, "defaultPlain": "socks5"})["ok"]["added"], 6000)
        listed = d.run_async(
            "const done = arguments[0];"
            "const bridge = window.webkit.messageHandlers.kavrel;"
            "const ask = {cmd: 'list_proxies', args: {filter: {}}};"
            "(async () => {"
            "  const rows = await bridge.postMessage(ask);"
            "  const pieces = await Promise.all(await bridge.postMessage({...ask, raw: true}));"
            "  done({n: rows.length, size: JSON.stringify(rows).length, first: rows[0].server,"
            "        last: rows[rows.length - 1].port, ordered: rows.every((r, i) => i === 0 || rows[i - 1].id < r.id),"
            "        pieces: pieces.length, same: pieces.join('') === JSON.stringify(rows),"
            "        whole: pieces.slice(1).every(p => p.startsWith('{\"id\":'))});"
            "})().catch(e => done({err: String(e)}));")
        self.assertEqual(listed["n"], 6000, listed)
        self.assertGreater(listed["size"], 1 << 20)
        self.assertEqual([listed["first"], listed["last"], listed["ordered"]], ["10.9.0.0", 7999, True])
        self.assertGreater(listed["pieces"], 1)
        self.assertTrue(listed["same"] and listed["whole"], listed)
        # What the page could ask for itself: no answer is held under a made-up id.
        self.assertEqual(d.invoke("answer_part", {"id": "0" * 48, "index": 0}), {"ok": None})
        self.assertEqual(d.invoke("groups"), {"ok": []})


class StartHidden(unittest.TestCase):
    def test_autostart_stays_hidden_until_a_plain_launch(self):
        with TemporaryHome(prefix="kavrel-auto-") as home, OwnBus() as bus:
            env = dict(private_env(home), DBUS_SESSION_BUS_ADDRESS=bus.address)
            # The window of the previous test's program may still be closing.
            self.assertTrue(wait_for(lambda: not visible_windows()))
            first = subprocess.Popen([KAVREL, "--autostart"], env=env, stderr=subprocess.DEVNULL)
            try:
                # The window exists (set-up ran) but is not shown.
                exists = wait_for(lambda: subprocess.run(["xdotool", "search", "--name", TITLE_RE],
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
        with TemporaryHome(prefix="kavrel-conf-") as home:
            r = subprocess.run([KAVREL, "--test-config", f"{home}/t.json"], env=private_env(home),
                               capture_output=True, text=True, timeout=30)
            self.assertEqual(r.returncode, 2)
            self.assertIn("--automation", r.stderr)
            self.assertFalse(os.path.exists(f"{home}/data"))

class TrayEndToEnd(unittest.TestCase):
    """The tray item as a desktop's tray host sees it, through a test StatusNotifierWatcher."""

    def gdbus(self, env, dest, path, method, *args):
        r = subprocess.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method",
                            method, "--", *args], env=dict(env, LC_ALL="C.UTF-8"), capture_output=True,
                           text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_tray_item_shows_the_window_and_quits(self):
        with TemporaryHome(prefix="kavrel-tray-") as home, OwnBus() as bus:
            env = dict(private_env(home), DBUS_SESSION_BUS_ADDRESS=bus.address, LANGUAGE="", LC_ALL="",
                       LC_MESSAGES="", LANG="en_US.UTF-8")
            watcher = subprocess.Popen([TRAY_WATCHER], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       text=True)
            proc = None
            try:
                self.assertEqual(watcher.stdout.readline().strip(), "ready")
                proc = subprocess.Popen([KAVREL, "--autostart"], env=env, stderr=subprocess.DEVNULL)
                item = watcher.stdout.readline().strip()
                self.assertEqual(item, f"org.kde.StatusNotifierItem-{proc.pid}-1")
                tip = self.gdbus(env, item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                                 "org.kde.StatusNotifierItem", "ToolTip")
                self.assertIn("'ZEVRIN Kavrel', 'ZEVRIN Kavrel: Not connected'", tip)
                layout = self.gdbus(env, item, "/MenuBar", "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]")
                for label in ["Open app", "Reconnect last proxy", "Rotate now", "Next proxy", "Disconnect",
                              "Quit"]:
                    self.assertIn(f"'{label}'", layout)
                self.assertFalse(visible_windows())
                self.gdbus(env, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0", "0")
                self.assertTrue(wait_for(visible_windows), "a left click shows the window")
                # With the tray there, closing hides the window into it; the tray brings it back.
                subprocess.run([CLOSE_WINDOW, TITLE], check=True)
                self.assertTrue(wait_for(lambda: not visible_windows()), "closing hides the window into the tray")
                self.gdbus(env, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0", "0")
                self.assertTrue(wait_for(visible_windows), "a left click shows the window again")
                # Starting kavrel again brings it back from the tray too.
                subprocess.run([CLOSE_WINDOW, TITLE], check=True)
                self.assertTrue(wait_for(lambda: not visible_windows()))
                second = subprocess.run([KAVREL], env=env, capture_output=True, timeout=30)
                self.assertEqual(second.returncode, 0, second.stderr)
                self.assertTrue(wait_for(visible_windows), "a second start shows the window from the tray")
                # Start at log-on is off by default: no entry is written.
                self.assertFalse(os.path.exists(f"{home}/config/autostart/vn.telmor.kavrel.desktop"))
                self.gdbus(env, item, "/MenuBar", "com.canonical.dbusmenu.Event", "6", "clicked", "<0>", "0")
                self.assertEqual(proc.wait(timeout=30), 0)
            finally:
                if proc and proc.poll() is None:
                    proc.terminate()
                    proc.wait()
                watcher.terminate()
                watcher.wait()


class TrayQuitWhileConnected(unittest.TestCase):
    """Settings reach the desktop at once, and Quit ends a system-proxy connection before the program exits."""

    def test_settings_then_quit_restores_the_system_proxy(self):
        engine = os.environ.get("KAVREL_SING_BOX", "")
        if not os.access(engine, os.X_OK):
            self.skipTest("no engine")
        with TemporaryHome(prefix="kavrel-quit-") as home, OwnBus() as bus:
            # An installation folder of its own, with the engine beside the program.
            program = f"{home}/install/kavrel"
            os.makedirs(f"{home}/install")
            shutil.copy(KAVREL, program)
            os.symlink(engine, f"{home}/install/sing-box")
            env = dict(private_env(home), DBUS_SESSION_BUS_ADDRESS=bus.address, LANGUAGE="", LC_ALL="",
                       LC_MESSAGES="", LANG="en_US.UTF-8", GSETTINGS_BACKEND="memory")
            watcher = subprocess.Popen([TRAY_WATCHER], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       text=True)
            driver = None
            try:
                self.assertEqual(watcher.stdout.readline().strip(), "ready")
                driver = Driver(env, program, offline_config(home))
                item = watcher.stdout.readline().strip()
                tray = TrayEndToEnd()
                tip = lambda: tray.gdbus(env, item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                                         "org.kde.StatusNotifierItem", "ToolTip")
                self.assertIn("ZEVRIN Kavrel: Not connected", tip())
                added = driver.invoke("add_proxy_link", {"link": "socks5://127.0.0.1:9#Thử"})
                self.assertIn("ok", added, added)
                # The page records the version it has shown once at start; save after it, not under it.
                self.assertTrue(wait_for(lambda: driver.invoke("get_settings")["ok"].get("lastSeenVersion")))
                settings = driver.invoke("get_settings")["ok"]
                settings.update(mode="systemProxy", autostart=True, language="vi", autoCheckUpdate=False)
                self.assertIn("ok", driver.invoke("save_settings", {"settings": settings}))
                entry = f"{home}/config/autostart/vn.telmor.kavrel.desktop"
                with open(entry) as f:
                    self.assertIn(f'Exec="{program}" --autostart\n', f.read())
                self.assertIn("ZEVRIN Kavrel: Chưa kết nối", tip())
                settings.update(autostart=False)
                self.assertIn("ok", driver.invoke("save_settings", {"settings": settings}))
                self.assertFalse(os.path.exists(entry))

                status = driver.invoke("connect", {"id": added["ok"]["id"]})
                self.assertEqual(status.get("ok", {}).get("state"), "connected", status)
                # GSettings keeps the keys in this kavrel's memory: the record of the move says they were set.
                record = f"{home}/data/vn.telmor.kavrel/system-proxy.json"
                with open(record) as f:
                    self.assertTrue(json.load(f)["ours"]["enabled"])
                self.assertTrue(wait_for(lambda: "Đã kết nối: Thử" in tip()))
                # Alt+Shift+P disconnects, then connects the last proxy again.
                # The keys registered, and the tray that shows the icon told beside them: Settings (in English, as
                # the page started) speak of it.
                self.assertTrue(wait_for(lambda: driver.invoke("hotkey_status")
                                         == {"ok": {"enabled": True, "failed": [], "tray": True}}))
                driver.go("settings", ".app .page .card")
                driver.wait_js("document.querySelector('#set-hotkeys-on').closest('.set-row')"
                               ".querySelector('.set-row__hint').textContent === arguments[0]",
                               "Work even when the app is hidden in the system tray.")
                subprocess.run(["xdotool", "key", "alt+shift+p"], check=True)
                self.assertTrue(wait_for(lambda: "Chưa kết nối" in tip()), "the hot key disconnects")
                subprocess.run(["xdotool", "key", "alt+shift+p"], check=True)
                self.assertTrue(wait_for(lambda: "Đã kết nối: Thử" in tip()), "and connects again")
                pid = driver.children()[0]
                tray.gdbus(env, item, "/MenuBar", "com.canonical.dbusmenu.Event", "6", "clicked", "<0>", "0")
                self.assertTrue(wait_for(lambda: not running(pid), 30), "Quit ends the program")
                self.assertFalse(os.path.exists(record), "the system proxy is put back")
            finally:
                if driver:
                    driver.quit()
                watcher.terminate()
                watcher.wait()


class FailureBox(unittest.TestCase):
    def test_store_that_cannot_open(self):
        with TemporaryHome(prefix="kavrel-fail-") as home:
            env = private_env(home)
            os.makedirs(f"{home}/data/vn.telmor.kavrel/proxies.db")  # a folder where the store should be
            # Its own bus: the program must not hand over to the running instance of the other test.
            proc = subprocess.Popen(["dbus-run-session", "--", KAVREL], env=env, stderr=subprocess.PIPE)
            self.assertTrue(wait_for(visible_windows), "the failure box is shown")
            subprocess.run(["xdotool", "search", "--onlyvisible", "--name", TITLE_RE, "windowfocus", "--sync",
                            "key", "Return"], check=False)
            _, err = proc.communicate(timeout=30)
            self.assertEqual(proc.returncode, 1)
            self.assertIn("ZEVRIN Kavrel không mở được:\n\nKhông mở được kho proxy: ", err.decode())


class PaintingWithoutGpu(unittest.TestCase):
    """Where there is no GPU render node the web process paints the page without compositing, so that no frame goes
    through Mesa's software GL; a user who sets WebKit's switch keeps what it says."""

    @staticmethod
    def web_threads(value):
        """The names of the web process's threads once Home is loaded, with WebKit's switch set to value (None:
        unset)."""
        with TemporaryHome(prefix="kavrel-paint-") as home:
            env = private_env(home)
            env.pop(NOT_COMPOSITED)
            if value is not None:
                env[NOT_COMPOSITED] = value
            driver = Driver(env, KAVREL, offline_config(home))
            try:
                driver.wait_js(HOME_LOADED, seconds=120)
                return {name for name, _ in thread_cpu(web_process(driver.children()[0]))}
            finally:
                driver.quit()

    def test_not_composited_unless_asked(self):
        if glob.glob("/dev/dri/renderD*"):
            self.skipTest("a GPU render node is present")
        for value, composited in ((None, False), ("0", True), ("1", False)):
            with self.subTest(switch=value):
                names = self.web_threads(value)
                self.assertEqual(any(name.startswith("llvmpipe") for name in names), composited, sorted(names))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
