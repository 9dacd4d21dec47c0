#!/usr/bin/env python3
"""The journey a user makes, on the installed product: install into a test root, start the installed service
(console mode, its own state and the engine beside it) in this network namespace, start the installed kavrel
under WebKitWebDriver, import a mixed text, see the service's status, lock and unlock. A screenshot of each
step is kept.

Run through run-journey; argv: MAKE_INSTALLER KAVREL KAVREL_SERVICE SCREENS_DIR.
"""
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "gui"))
import harness  # noqa: E402  the WebDriver harness of the GUI tests

MAKE_INSTALLER, KAVREL, SERVICE, SCREENS = sys.argv[1:5]
SING_BOX = os.environ.get("KAVREL_SING_BOX") or str(Path(MAKE_INSTALLER).parent.parent / ".deps/bin/sing-box")
SOCKET = "/run/kavrel/service.sock"  # private to this mount namespace (run-journey)

# Forms a provider hands out, one refused line among them.
MIXED = "\n".join([
    "socks5://alice:secret@10.20.0.2:1080#Alice",
    "10.20.0.3:3128:bob:pw",
    "carol:pw@10.20.0.4:8080",
    "trojan://pass@10.20.0.5:443?sni=t.example&type=ws&path=%2Fws#Trojan",
    "vless://0f8e4b5a-6978-4796-a5b4-c3d2e1f0a1b2@10.20.0.6:443?security=tls&sni=v.example#Vless",
    "not a proxy at all",
])


class Journey(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="kavrel-journey-")
        cls.root = Path(cls.work.name) / "root"
        cls.root.mkdir()
        os.chmod(cls.work.name, 0o755)
        cls.screens = Path(SCREENS)
        cls.screens.mkdir(parents=True, exist_ok=True)
        cls.service = None
        cls.driver = None

    @classmethod
    def tearDownClass(cls):
        if cls.driver:
            cls.driver.quit()
        if cls.service:
            cls.service.terminate()
            cls.service.wait(30)
        cls.work.cleanup()

    def shot(self, name):
        # From the X window: WebDriver's own screenshot can hang on a freshly loaded page.
        self.driver.screenshot(str(self.screens / f"{name}.png"))

    def invoke(self, cmd, args=None):
        answer = self.driver.invoke(cmd, args)
        self.assertIn("ok", answer, f"{cmd}: {answer}")
        return answer["ok"]

    def test_1_install(self):
        installer = Path(self.work.name) / "kavrel.run"
        subprocess.run([MAKE_INSTALLER, str(installer), KAVREL, SERVICE, SING_BOX], check=True,
                       stdout=subprocess.DEVNULL)
        done = subprocess.run([str(installer), "/S", f"--root={self.root}"], capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
        dest = self.root / "opt/kavrel"
        unit = (self.root / "etc/systemd/system/kavrel-service.service").read_text()
        self.assertIn(f'ExecStart="{dest}/kavrel-service"', unit)
        type(self).dest = dest

    def test_2_service_starts_from_the_installation(self):
        (self.root / "var/lib").mkdir(parents=True)  # there on any real system
        log = open(Path(self.work.name) / "service.log", "w")
        self.addCleanup(log.close)
        type(self).service = subprocess.Popen(
            [str(self.dest / "kavrel-service"), "--console", "--state-root", str(self.root / "var/lib/kavrel"),
             "--socket", SOCKET, "--engine", str(self.dest / "sing-box")], stdout=log, stderr=log)
        ready = harness.wait_for(lambda: "Đang chạy" in (Path(self.work.name) / "service.log").read_text())
        self.assertTrue(ready, (Path(self.work.name) / "service.log").read_text())

    def test_3_installed_kavrel_opens(self):
        home = Path(self.work.name) / "home"
        env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
                   WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1", WEBKIT_DISABLE_COMPOSITING_MODE="1")
        type(self).driver = harness.Driver(env, str(self.dest / "kavrel"))
        self.assertTrue(harness.wait_for(lambda: self.driver.run("return document.readyState") == "complete"))
        self.assertTrue(self.driver.children())
        self.shot("1-opened")

    def test_4_import_a_mixed_text(self):
        added = self.invoke("import_proxies", {"text": MIXED, "group": None, "defaultPlain": "http"})
        self.assertEqual(added["added"], 5, added)
        self.assertEqual(len(added["errors"]), 1, added)
        rows = self.invoke("list_proxies", {"filter": {}})
        self.assertEqual(len(rows), 5)
        self.driver.run("location.hash = '#/proxies'")
        self.shot("2-imported")

    def test_5_status_before_connecting(self):
        status = self.invoke("get_status")
        self.assertEqual(status["state"], "disconnected", status)
        self.shot("3-status")

    def test_6_lock_and_unlock(self):
        self.invoke("set_lock_password", {"password": "1234"})
        self.invoke("lock_now")
        refused = self.driver.invoke("list_proxies", {"filter": {}})
        self.assertNotIn("ok", refused)
        self.shot("4-locked")
        wrong = self.invoke("unlock", {"password": "0000"})
        self.assertFalse(wrong["ok"], wrong)
        right = self.invoke("unlock", {"password": "1234"})
        self.assertTrue(right["ok"], right)
        self.assertEqual(len(self.invoke("list_proxies", {"filter": {}})), 5)
        self.invoke("remove_lock", {"current": "1234"})
        self.shot("5-unlocked")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
