#!/usr/bin/env python3
"""The journey a user makes, on the installed product: install into a test root, start the installed service
(console mode, its own state and the engine beside it) in this network namespace, start the installed kavrel
under WebKitWebDriver, import a mixed text, see the service's status, check the proxies, connect the whole
machine behind the kill switch, see the exit IP, rotate to the next proxy, kill the engine and see that no packet
leaves, lock and unlock, export an encrypted backup and restore it into a fresh data folder, then install a signed
update of the next release from a loopback feed and see the new version reconnect. The "internet" is a network
namespace of the test's own (internet.py) with real proxies and the web stand-ins. A screenshot of each step is
kept.

Run through run-journey; argv: MAKE_INSTALLER KAVREL KAVREL_SERVICE SCREENS_DIR. The environment names the next
release's kavrel (KAVREL_NEXT) and the signer holding the test key the service trusts (KAVREL_UPDATE_SIGN).
"""
import hashlib
import io
import json
import os
import signal
import socket
import subprocess
import sys
import tarfile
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
NEXT_KAVREL = os.environ.get("KAVREL_NEXT", "")
UPDATE_SIGN = os.environ.get("KAVREL_UPDATE_SIGN", "")
NEXT_VERSION = "1.10.1"  # the version kavrel_next is built as
FEED_TARGET = "/?r=cap-nhat&ung-dung=kavrel"
DOWNLOAD_TARGET = f"/?r=tai-cong-khai&ung-dung=kavrel&so={NEXT_VERSION}"
UNIT_DIR = "/etc/systemd/system"

# Forms a provider hands out, one refused line among them.
MIXED = "\n".join([
    "socks5://alice:secret@10.20.0.2:1080#Alice",
    "10.20.0.3:3128:bob:pw",
    "carol:pw@10.20.0.4:8080",
    "trojan://pass@10.20.0.5:443?sni=t.example&type=ws&path=%2Fws#Trojan",
    "vless://0f8e4b5a-6978-4796-a5b4-c3d2e1f0a1b2@10.20.0.6:443?security=tls&sni=v.example#Vless",
    "not a proxy at all",
])


def run(*argv):
    done = subprocess.run(argv, capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(f"{argv[0]} failed ({done.returncode}): {done.stderr}")
    return done.stdout


def windows_of(pid):
    """The visible X windows of a process, each as (id, title)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True, text=True)
    named = []
    for window in found.stdout.split():
        name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True)
        if name.returncode == 0:  # else closed in between
            named.append((window, name.stdout.strip()))
    return named


def answer_file_dialog(pid, path):
    """Answers the file chooser that process pid shows with path, typed as a user would, and waits for it to close."""
    dialogs = harness.wait_for(lambda: [w for w, title in windows_of(pid) if not harness.main_title(title)])
    if not dialogs:
        raise AssertionError(f"no file dialog of {pid}")
    run("xdotool", "windowfocus", "--sync", dialogs[0])
    run("xdotool", "key", "--clearmodifiers", "ctrl+l")  # the location entry (the name entry when saving)
    run("xdotool", "key", "--clearmodifiers", "ctrl+a")
    run("xdotool", "type", "--delay", "10", path)
    # The chooser ignores Return while it still loads the typed folder: pressed again until it takes it, and only
    # ever sent to the dialog itself.
    for _ in range(10):
        subprocess.run(["xdotool", "key", "--window", dialogs[0], "Return"], capture_output=True)
        if harness.wait_for(lambda: dialogs[0] not in [w for w, _ in windows_of(pid)], 2):
            return
    raise AssertionError("the file dialog stayed open")


def proxies_seen(rows):
    """What a user sees of each proxy in the list, in one order."""
    return sorted((p["name"], p["kind"], p["server"], p["port"]) for p in rows)


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def package_files(package):
    """The SHA-256 of each program an installer carries, by name."""
    data = Path(package).read_bytes()
    marker = b"\n__KAVREL_PAYLOAD__\n"
    payload = data[data.index(marker) + len(marker):]
    with tarfile.open(fileobj=io.BytesIO(payload), mode="r:gz") as tar:
        return {name: hashlib.sha256(tar.extractfile(f"./{name}").read()).hexdigest()
                for name in ("kavrel", "kavrel-service", "sing-box")}


class InstallerWatch:
    """Records the command line of every process started from a folder while it runs (the update's installer)."""

    def __init__(self, folder):
        self.folder = str(folder) + "/"
        self.seen = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while not self.stop.is_set():
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    argv = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[:-1]
                except OSError:
                    continue
                argv = [a.decode(errors="replace") for a in argv]
                if argv and argv[0].startswith(self.folder) and argv not in self.seen:
                    self.seen.append(argv)
                # A shell script shows as "sh SCRIPT ARGS".
                if len(argv) > 1 and argv[1].startswith(self.folder) and argv[1:] not in self.seen:
                    self.seen.append(argv[1:])
            self.stop.wait(0.005)

    def close(self):
        self.stop.set()
        self.thread.join()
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
        cls.work = harness.TemporaryHome(prefix="kavrel-journey-")
        cls.root = Path(cls.work.name) / "root"
        cls.root.mkdir()
        os.chmod(cls.work.name, 0o755)
        cls.screens = Path(SCREENS)
        cls.screens.mkdir(parents=True, exist_ok=True)
        cls.service = None
        cls.driver = None
        # The service starts an update's installer with "/S" alone: it must install under the test root too.
        os.environ["KAVREL_INSTALL_ROOT"] = str(cls.root)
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
        env = dict(harness.private_env(str(home)), LANGUAGE="vi")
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

    def wait_ip_card(self, ip, ask_again=False):
        """Waits for Home's IP card to show ip. ask_again: when the card says its lookup failed, the user asks
        again once with its button."""
        shown = lambda: self.driver.run("return document.querySelector('.stat--ip')?.innerText")
        done = ("(() => { const c = document.querySelector('.stat--ip');"
                " return c && !c.querySelector('.is-stale') && c.innerText.includes(arguments[0]); })()")
        failed = "document.querySelector('.stat--ip .stat__error')"
        try:
            self.driver.wait_js(f"{done} || (arguments[1] && {failed})", ip, ask_again, seconds=30)
            if not self.driver.run(f"return {done};", ip):
                self.driver.pointer_click(".stat--ip .icon-btn")
                self.driver.wait_js(done, ip, seconds=30)
        except AssertionError as e:
            raise AssertionError(f"the IP card shows {shown()!r}, not {ip}") from e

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
        self.driver.pick_proxy(alice["name"], alice["id"])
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
        # The service starts the engine again; the connection comes back through the same proxy. Home looks the
        # exit IP up once, as the connection settles; on a busy machine the restarted engine may not pass traffic
        # yet and that lookup runs out of time, so the user asks again.
        self.driver.wait_js("document.querySelector('.hero--connected')", seconds=60)
        self.wait_ip_card(internet.PROXIES[1][5], ask_again=True)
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
        # The lock came and went behind the page's back (posted straight to the shell): a call the page made
        # meanwhile was refused and showed the lock screen, which only its own unlock takes away. The page is
        # opened again, as a person would, to show the app unlocked.
        self.driver.run("location.reload();")
        self.driver.wait_js("document.querySelector('.app .page')", seconds=60)
        self.shot("5-unlocked")

    def kavrel_pid(self, driver):
        pids = harness.wait_for(driver.children)
        self.assertTrue(pids, "the driver started no kavrel")
        return pids[0]

    def shot_of(self, pid, name):
        """The main window of one kavrel among several on the screen."""
        window = harness.wait_for(lambda: [w for w, title in windows_of(pid) if harness.main_title(title)])
        self.assertTrue(window, f"kavrel {pid} shows no window")
        subprocess.run(["import", "-window", window[0], str(self.screens / f"{name}.png")], check=True, timeout=30)

    def screen_shot(self, name):
        subprocess.run(["import", "-window", "root", str(self.screens / f"{name}.png")], check=True, timeout=30)

    @staticmethod
    def settle(driver):
        """Waits until the page's transitions (dialogs, toasts) have run, so that a screenshot shows their end; an
        endless animation (a pulse, a spinner) is never done and is not waited for."""
        driver.wait_js("document.getAnimations().every(a => a.playState !== 'running'"
                       " || a.effect.getComputedTiming().iterations === Infinity)")

    def test_7_backup_and_restore_into_a_fresh_data_folder(self):
        d = self.driver
        backup = Path(self.work.name) / "journey-backup.pxbak"
        before = proxies_seen(self.invoke("list_proxies", {"filter": {}}))
        d.go("settings")
        export = "form[aria-labelledby=backup-export]"
        d.wait_js("document.querySelectorAll(arguments[0] + ' input').length === 2", export)
        d.fill(f"{export} .field:nth-of-type(1) input", "sao-luu-2026")
        d.fill(f"{export} .field:nth-of-type(2) input", "sao-luu-2026")
        d.run("document.getElementById('set-backup').scrollIntoView({block: 'start'});")
        d.click(f"{export} button[type=submit]")
        pid = self.kavrel_pid(d)
        self.assertTrue(harness.wait_for(lambda: len(windows_of(pid)) > 1), "no save dialog")
        self.screen_shot("7a-backup-save-dialog")
        answer_file_dialog(pid, str(backup))
        d.toast(backup.name)
        self.settle(d)
        self.shot("7b-backup-saved")
        self.assertTrue(backup.is_file())
        self.assertEqual(backup.stat().st_mode & 0o777, 0o600)
        self.assertNotIn(b"alice", backup.read_bytes())  # encrypted: no proxy text in the clear

        # A fresh data folder: another user's folders, and a session bus of its own so that the running kavrel
        # does not take the launch over.
        home = Path(self.work.name) / "home-restored"
        with harness.OwnBus() as bus:
            env = dict(harness.private_env(str(home)), LANGUAGE="vi", DBUS_SESSION_BUS_ADDRESS=bus.address)
            fresh = harness.Driver(env, str(self.dest / "kavrel"))
            try:
                fresh.wait_js("document.querySelector('.app .page')")
                self.assertEqual(fresh.invoke("list_proxies", {"filter": {}}), {"ok": []})
                fresh_pid = self.kavrel_pid(fresh)
                fresh.go("settings")
                restore = "form[aria-labelledby=backup-restore]"
                fresh.click(f"{restore} button")
                answer_file_dialog(fresh_pid, str(backup))
                fresh.wait_js("document.querySelector('.backup-file__name')?.textContent === arguments[0]", backup.name)
                fresh.fill(f"{restore} input[type=password]", "sao-luu-2026")
                fresh.click(f"{restore} button[type=submit]")
                fresh.toast(f"Đã khôi phục: thêm {len(before)} proxy, 0 proxy đã có.")
                restored = fresh.invoke("list_proxies", {"filter": {}})["ok"]
                self.assertEqual(proxies_seen(restored), before)
                fresh.go("proxies")
                fresh.wait_js("document.querySelectorAll('.ptable tbody tr').length === arguments[0]", len(before))
                self.settle(fresh)
                self.shot_of(fresh_pid, "7c-restored-in-a-fresh-folder")
            finally:
                fresh.quit()

    def see_the_installation(self):
        """Puts the service's unit where kavrel looks for an installed service, as an installation under / has it:
        the test root's unit folder mounted over the system's, in this private mount namespace only."""
        mounts = [line.split() for line in Path("/proc/self/mountinfo").read_text().splitlines()]
        root_mount = next(m for m in mounts if m[4] == "/")
        private = os.path.ismount("/run/kavrel") and not any(f.startswith("shared:") for f in root_mount[6:])
        self.assertTrue(private, "run through run-journey: the unit folder may be covered in a private namespace only")
        unit = "kavrel-service.service"
        shown = Path(UNIT_DIR) / unit
        if not (shown.exists() and os.path.samefile(shown, self.root / "etc/systemd/system" / unit)):
            run("mount", "--bind", str(self.root / "etc/systemd/system"), UNIT_DIR)

    def log_in(self):
        """A log-in session for the programs started from here on, as a desktop log-in gives; the service records
        the session of the program that hands it an update. The session's id."""
        if Path("/proc/self/sessionid").read_text().strip() == "4294967295":
            Path("/proc/self/loginuid").write_text(str(os.getuid()))
        return int(Path("/proc/self/sessionid").read_text())

    def serve_feed(self, package):
        """The update feed on loopback over HTTPS offering package as the next release, signed with the test key;
        the test configuration that points kavrel at it."""
        signed = json.loads(run(UPDATE_SIGN, NEXT_VERSION, str(package)))
        work = Path(self.work.name)
        ca, cert, key = harness.make_test_ca(str(work / "ca"))
        web = work / "feed"
        web.mkdir()
        server = harness.WebStandin(str(web), "feed", tls=(cert, key))
        self.addClassCleanup(server.close)
        base = server.url("")
        manifest = {"ungDung": "kavrel", "phienBan": NEXT_VERSION, "ghiChu": "Bản thử của hành trình cập nhật.",
                    "tep": {"url": base + DOWNLOAD_TARGET, "coByte": signed["size"], "sha256": signed["sha256"],
                            "chuKy": signed["signature"]}}
        server.set_routes([{"target": FEED_TARGET, "body": json.dumps(manifest)},
                           {"target": DOWNLOAD_TARGET, "body_file": str(package)}])
        # Added to the stand-ins of the journey's earlier steps, if it has any, trusting their CA as well.
        earlier = getattr(type(self), "test_config", None)
        config = json.loads(Path(earlier).read_text()) if earlier else {}
        bundle = work / "ca-bundle.pem"
        bundle.write_text("".join(Path(f).read_text() for f in (config.get("caBundle"), ca) if f))
        config.update(updateUrl=base + FEED_TARGET, updateKey=signed["key"], caBundle=str(bundle))
        path = work / "test-config-update.json"
        path.write_text(json.dumps(config))
        return path

    def open_kavrel(self, config):
        """The installed kavrel on the first data folder, pointed at the feed."""
        home = Path(self.work.name) / "home"
        env = dict(harness.private_env(str(home)), LANGUAGE="vi", GSETTINGS_BACKEND="memory")
        type(self).driver = harness.Driver(env, str(self.dest / "kavrel"), args=["--test-config", str(config)])
        self.driver.wait_js("document.querySelector('.app .page')")
        return self.driver

    def connection_up(self):
        """The connection's proxy id, mode and kill switch, connecting to the first imported proxy when none is up."""
        status = self.invoke("get_status")
        if status["state"] not in ("connecting", "connected", "reconnecting"):
            first = min(p["id"] for p in self.invoke("list_proxies", {"filter": {}}))
            self.invoke("connect", {"id": first})
        status = harness.wait_for(lambda: (lambda s: s if s["state"] == "connected" else None)(
            self.invoke("get_status")), 60)
        self.assertTrue(status, self.invoke("get_status"))
        return status["proxyId"], status["mode"], status["killSwitchActive"]

    def restart_service(self):
        """The service stopped and started again from the installation, as the installer has it restarted."""
        self.service.terminate()
        self.assertEqual(self.service.wait(30), 0)
        log_path = Path(self.work.name) / "service-after-update.log"
        log = open(log_path, "w")
        self.addCleanup(log.close)
        type(self).service = subprocess.Popen(
            [str(self.dest / "kavrel-service"), "--console", "--state-root", str(self.root / "var/lib/kavrel"),
             "--socket", SOCKET, "--engine", str(self.dest / "sing-box")], stdout=log, stderr=log)
        self.assertTrue(harness.wait_for(lambda: "Đang chạy" in log_path.read_text()), log_path.read_text())

    def test_8_signed_update_installs_and_the_new_version_reconnects(self):
        self.assertTrue(NEXT_KAVREL and UPDATE_SIGN, "KAVREL_NEXT and KAVREL_UPDATE_SIGN name the next release")
        package = Path(self.work.name) / f"kavrel-{NEXT_VERSION}.run"
        run(MAKE_INSTALLER, str(package), NEXT_KAVREL, SERVICE, SING_BOX, NEXT_VERSION)
        payload = package_files(package)
        config = self.serve_feed(package)
        self.see_the_installation()
        session = self.log_in()
        self.driver.quit()
        d = self.open_kavrel(config)
        self.assertEqual(d.invoke("app_version"), {"ok": "1.10.0"})
        proxy_id, mode, kill_switch = self.connection_up()

        d.go("about")
        d.click(".upd-section__row button")
        d.wait_js("document.querySelector('dialog[open]')?.innerText.includes(arguments[0])", NEXT_VERSION)
        self.settle(d)
        self.shot("8a-update-offered")
        pid = self.kavrel_pid(d)
        update_dir = self.root / "var/lib/kavrel/update"
        watch = InstallerWatch(update_dir)
        try:
            d.click("dialog[open] .dialog__footer .btn--primary")
            self.assertTrue(harness.wait_for(lambda: not harness.running(pid), 180), "kavrel did not exit")
            installed = harness.wait_for(
                lambda: all(sha256(self.dest / f) == payload[f] for f in ("kavrel", "kavrel-service", "sing-box"))
                and not list((self.root / "opt").glob(".kavrel-new.*")), 120)
        finally:
            watch.close()
        self.driver.quit()
        type(self).driver = None
        # The service ran its own copy of the package silently, and the new files are in place.
        copies = [argv for argv in watch.seen if Path(argv[0]).name.startswith("cai-dat-")]
        self.assertEqual([argv[1:] for argv in copies], [["/S"]], watch.seen)
        self.assertTrue(installed, "the installation was not replaced by the new version's files")
        service_log = (self.root / "var/lib/kavrel/service/service.log").read_text()
        self.assertRegex(service_log, r"đã chạy bộ cài cập nhật \(pid \d+\)")
        relaunch = json.loads((update_dir / "chay-lai.json").read_text())
        self.assertEqual((relaunch["phien"], relaunch["ban"]), (session, NEXT_VERSION))
        data = Path(self.work.name) / "home/data/vn.telmor.kavrel"
        self.assertEqual(json.loads((data / "ket-noi-lai.json").read_text())["proxyId"], proxy_id)

        # The new service takes the relaunch marker and reopens kavrel in the recorded session; with no desktop
        # session manager here the test opens it in that session itself.
        self.restart_service()
        self.assertTrue(harness.wait_for(lambda: not (update_dir / "chay-lai.json").exists()))
        self.assertTrue(harness.wait_for(
            lambda: f"phiên {session}" in (self.root / "var/lib/kavrel/service/service.log").read_text(), 30))
        d = self.open_kavrel(config)
        self.assertEqual(d.invoke("app_version"), {"ok": NEXT_VERSION})
        # Nothing else brings the connection back: the new service runs none, and connecting at start is off.
        self.assertFalse(self.invoke("get_settings")["autoConnect"])
        status = harness.wait_for(lambda: (lambda s: s if s["state"] == "connected" else None)(
            self.invoke("get_status")), 60)
        self.assertTrue(status, self.invoke("get_status"))
        self.assertEqual((status["proxyId"], status["mode"], status["killSwitchActive"]),
                         (proxy_id, mode, kill_switch))
        self.assertFalse((data / "ket-noi-lai.json").exists())
        d.go("about")
        d.wait_js("document.querySelector('.about-app')?.innerText.includes(arguments[0])", NEXT_VERSION)
        self.settle(d)
        self.shot("8b-new-version")
        d.go("")
        d.wait_js("document.querySelector('.hero--connected')")
        self.settle(d)
        self.shot("8c-reconnected")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
