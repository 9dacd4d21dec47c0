#!/usr/bin/env python3
"""The journey a user makes, on the installed product: install into a test root, start the installed service
(console mode, its own state and the engine beside it) in this network namespace, start the installed kavrel
under WebKitWebDriver, import a mixed text, see the service's status, check the proxies, connect the whole
machine behind the kill switch, see the exit IP, rotate to the next proxy, kill the engine and see that no packet
leaves, lock and unlock. The "internet" is a network namespace of the test's own (internet.py) with real proxies
and the web stand-ins. A screenshot of each step is kept.

Run through run-journey; argv: MAKE_INSTALLER KAVREL KAVREL_SERVICE SCREENS_DIR.
"""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "gui"))
import harness  # noqa: E402  the WebDriver harness of the GUI tests
import internet  # noqa: E402  the journey's "internet" namespace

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


def engines_of(parent):
    """The sing-box engines a process runs (not the short checks of a configuration)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if int(fields[1]) == parent and fields[0] != "Z" and argv[0].endswith(b"sing-box") and argv[1] == b"run":
            found.append(int(pid))
    return found


def plain_exit_ip():
    """The address the web stand-in sees for a plain program of this machine that knows nothing of proxies."""
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(internet.TEST_CONFIG["exitIpinfoUrl"], timeout=10) as r:
        return json.loads(r.read())["ip"]


# A DNS question for leak.example, type A.
DNS_QUERY = b"\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x04leak\x07example\x00\x00\x01\x00\x01"


class Knocker(threading.Thread):
    """Any program of the machine trying, over and over, to reach the internet directly and to ask its DNS server."""

    def __init__(self):
        super().__init__(daemon=True)
        self.done = threading.Event()
        self.tries = 0

    def run(self):
        while not self.done.is_set():
            try:
                socket.create_connection((internet.WEB, 80), timeout=0.3).close()
            except OSError:
                pass
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
                try:
                    udp.sendto(DNS_QUERY, (internet.RESOLVER, 53))
                except OSError:
                    pass
            self.tries += 1
            time.sleep(0.05)

    def stop(self):
        self.done.set()
        self.join(10)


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
        cls.internet = internet.Internet(SING_BOX, Path(cls.work.name) / "internet")
        try:
            cls.internet.up()
        except Exception:
            cls.internet.down()
            raise
        cls.test_config = Path(cls.work.name) / "test-config.json"
        cls.test_config.write_text(json.dumps(internet.TEST_CONFIG))

    @classmethod
    def tearDownClass(cls):
        if cls.driver:
            cls.driver.quit()
        if cls.service:
            cls.service.terminate()
            cls.service.wait(30)
        cls.internet.down()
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
        # Where the system keeps units (private to this mount namespace, run-journey): kavrel looks there to
        # see whether the service is installed.
        unit = self.root / "etc/systemd/system/kavrel-service.service"
        os.symlink(unit, "/etc/systemd/system/kavrel-service.service")
        log = open(Path(self.work.name) / "service.log", "w")
        self.addCleanup(log.close)
        type(self).service = subprocess.Popen(
            [str(self.dest / "kavrel-service"), "--console", "--state-root", str(self.root / "var/lib/kavrel"),
             "--socket", SOCKET, "--engine", str(self.dest / "sing-box")], stdout=log, stderr=log)
        ready = harness.wait_for(lambda: "Đang chạy" in (Path(self.work.name) / "service.log").read_text())
        self.assertTrue(ready, (Path(self.work.name) / "service.log").read_text())

    def test_3_installed_kavrel_opens(self):
        home = Path(self.work.name) / "home"
        # The source language: the texts the journey reads are the system's own.
        env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
                   LANGUAGE="vi", WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1", WEBKIT_DISABLE_COMPOSITING_MODE="1")
        type(self).driver = harness.Driver(env, str(self.dest / "kavrel"),
                                           args=["--test-config", str(self.test_config)])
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

    def row(self, server):
        return next(r for r in self.invoke("list_proxies", {"filter": {}}) if r["server"] == server)

    def wait_ip_card(self, ip):
        self.driver.wait_js("(() => { const c = document.querySelector('.stat--ip');"
                            " return c && !c.querySelector('.is-stale') && c.innerText.includes(arguments[0]); })()",
                            ip, seconds=30)

    def test_5a_check_the_proxies(self):
        self.driver.run("location.hash = '#/proxies'")
        self.driver.click("button", "Kiểm tra tất cả")
        checked = harness.wait_for(
            lambda: all(r["alive"] is not None for r in self.invoke("list_proxies", {"filter": {}})), 120)
        self.assertTrue(checked, self.invoke("list_proxies", {"filter": {}}))
        self.driver.wait_js("!document.querySelector('.progress') && document.querySelectorAll("
                            "'.ptable tbody tr').length === 5", seconds=30)
        rows = {r["server"]: r for r in self.invoke("list_proxies", {"filter": {}})}
        for listen, _, _, _, _, exit_ip in internet.PROXIES:
            self.assertEqual((rows[listen]["alive"], rows[listen]["exitIp"], rows[listen]["countryCode"]),
                             (True, exit_ip, internet.COUNTRY_CODE), rows[listen])
        for server, _ in internet.DEAD_SERVERS:
            self.assertIs(rows[server]["alive"], False, rows[server])
        self.shot("3a-checked")

    def test_5b_connect_the_whole_machine_behind_the_kill_switch(self):
        settings = self.invoke("get_settings")
        self.assertEqual((settings["mode"], settings["killSwitch"]), ("tun", True), settings)
        # Rotation on shows its control on Home; the timer itself stays out of the journey's way.
        settings.update(rotateEnabled=True, rotateMinutes=1440)
        self.invoke("save_settings", {"settings": settings})
        self.driver.run("location.reload()")  # the page reads the settings anew
        self.driver.wait_js("document.querySelector('.app .page')")
        self.driver.run("location.hash = '#/'")
        # Before connecting Home shows the machine's real address, and the counter saw that request leave.
        self.wait_ip_card(internet.JOURNEY_IP)
        self.assertGreater(self.internet.leaked(), 0, "the leak counter counts nothing")
        alice = self.row(internet.PROXIES[0][0])
        self.driver.select("#home-proxy", str(alice["id"]))
        self.internet.reset()
        self.driver.click(".power")
        self.driver.wait_js("document.querySelector('.hero--connected')", seconds=60)
        status = self.invoke("get_status")
        self.assertEqual((status["state"], status["mode"], status["proxyId"], status["killSwitchActive"]),
                         ("connected", "tun", alice["id"], True), status)
        chips = self.driver.text(".hero .chips")
        self.assertIn("Cả máy", chips)
        self.assertIn("Kill switch: đang bảo vệ", chips)
        self.shot("3b-connected")

    def test_5c_exit_ip_of_the_internet(self):
        exit_ip = internet.PROXIES[0][5]
        self.wait_ip_card(exit_ip)
        self.assertIn(internet.CITY, self.driver.text(".stat--ip"))
        # The whole machine goes through the proxy: a program that knows nothing of it leaves from its address too,
        # and nothing reached the internet but through the proxy.
        self.assertEqual(plain_exit_ip(), exit_ip)
        self.assertIn((exit_ip, "/ipinfo"), self.internet.web_log())
        self.assertEqual(self.internet.leaked(), 0, self.internet.leaks())
        self.shot("3c-exit-ip")

    def test_5d_rotate_to_the_next_proxy(self):
        bob = self.row(internet.PROXIES[1][0])
        self.driver.click(".hero__rotate button", "Xoay ngay")
        self.driver.toast(f"Đã xoay sang {bob['name']}.")
        self.driver.wait_js("document.querySelector('.hero--connected')", seconds=60)
        status = self.invoke("get_status")
        self.assertEqual((status["state"], status["proxyId"], status["killSwitchActive"]),
                         ("connected", bob["id"], True), status)
        exit_ip = internet.PROXIES[1][5]
        self.wait_ip_card(exit_ip)
        self.assertEqual(plain_exit_ip(), exit_ip)
        self.assertEqual(self.internet.leaked(), 0, self.internet.leaks())
        self.shot("3d-rotated")

    def test_5e_engine_killed_and_no_packet_leaves(self):
        self.assertEqual(self.internet.leaked(), 0, self.internet.leaks())
        knocker = Knocker()
        knocker.start()
        try:
            # Killed three times, each time once the service has it running again: the service then waits 5 s
            # before the next start, long enough for Home to show the engine gone.
            for _ in range(3):
                engines = harness.wait_for(lambda: engines_of(self.service.pid), 30)
                self.assertEqual(len(engines), 1, engines)
                time.sleep(2)  # past the service's early-exit window: a crash, not a failed start
                os.kill(engines[0], signal.SIGKILL)
                self.assertTrue(harness.wait_for(lambda: engines[0] not in engines_of(self.service.pid), 10))
            tries = knocker.tries
            self.driver.wait_js("document.querySelector('.hero--reconnecting')", seconds=10)
            self.assertEqual(self.driver.text(".hero__state").strip(), "Đang kết nối lại…")
            self.assertTrue(self.driver.text(".hero__hint").startswith("sing-box dừng bất thường (mã "),
                            self.driver.text(".hero__hint"))
            self.assertIn("Kill switch: đang chặn mạng", self.driver.text(".hero .chips"))
            self.shot("3e-engine-killed")
            harness.wait_for(lambda: knocker.tries > tries + 5, 5)
        finally:
            knocker.stop()
        self.assertGreater(knocker.tries, tries, "nothing tried to leave while the engine was down")
        self.assertEqual(self.internet.leaked(), 0,
                         "packets left the machine while the engine was down:\n" + self.internet.leaks())
        # The service starts the engine again; the connection comes back through the same proxy.
        self.driver.wait_js("document.querySelector('.hero--connected')", seconds=60)
        self.wait_ip_card(internet.PROXIES[1][5])
        self.assertEqual(plain_exit_ip(), internet.PROXIES[1][5])
        self.assertEqual(self.internet.leaked(), 0, self.internet.leaks())
        self.shot("3f-engine-back")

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
