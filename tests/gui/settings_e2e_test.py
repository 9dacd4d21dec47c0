#!/usr/bin/env python3
"""Rules, settings, app lock and backup through their pages inside the real kavrel, across restarts of the program;
and Settings at 10,000 groups used with real clicks and keys while their saves run.

Run by CTest through run-e2e (Xvfb, dbus-run-session); argv: KAVREL SCREENSHOT_FOLDER KAVREL_DEV. Needs
KAVREL_SING_BOX. The tests of a class run in order on one data folder; each restart is a new kavrel on the same folder.
"""
import glob
import json
import os
import subprocess
import sys
import threading
import time
import unittest

from bench_group_menu import long_group, seed_groups
from harness import Driver, LoopbackSocks, TemporaryHome, install_beside_engine, offline_config, private_env, wait_for

KAVREL = sys.argv[1] if len(sys.argv) > 1 else "kavrel"
SHOTS = sys.argv[2] if len(sys.argv) > 2 else "gui-pages"
KAVREL_DEV = sys.argv[3] if len(sys.argv) > 3 else "kavrel-dev"

LOCK_PASSWORD = "khoá-7305"
BACKUP_PASSWORD = "sao lưu 2026"
BACKUP_NAME = "kavrel-backup.pxbak"
# What the settings step changes, as get_settings gives it back.
CHANGED = {"ipv6": "allow", "dns": "google", "bypassLan": False, "rotateEnabled": True, "rotateMinutes": 45,
           "rotateOrder": "random", "theme": "dark", "language": "en", "mode": "systemProxy"}


# The connection card's mark of a save still running.
SAVING = "[aria-labelledby=set-conn] .spinner"


def env_for(home):
    # Vietnamese whatever the machine's language; the system proxy lands in memory, not in the machine's settings.
    return dict(private_env(home), LANGUAGE="vi", GSETTINGS_BACKEND="memory")


class EngineDocuments:
    """Reads each engine document kavrel writes under a folder while it is there (it stays until the engine has
    started, over a second), in a thread of its own, and keeps the route rules of the newest."""

    def __init__(self, folder):
        self.folder = folder
        self.seen = {}  # path -> (modified, rules)
        self.newest_path = None
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while not self.stop.wait(0.02):
            for path in glob.glob(f"{self.folder}/**/core-*.json", recursive=True):
                try:
                    modified = os.stat(path).st_mtime_ns
                    if self.seen.get(path, (None,))[0] == modified:
                        continue
                    with open(path) as f:
                        rules = json.load(f)["route"]["rules"]
                except (OSError, ValueError, KeyError):
                    continue  # gone or being written
                with self.lock:
                    self.seen[path] = (modified, rules)
                    self.newest_path = path

    def newest(self):
        with self.lock:
            return self.seen[self.newest_path][1] if self.newest_path else None

    def close(self):
        self.stop.set()
        self.thread.join()


class SettingsAcrossRestarts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(SHOTS, exist_ok=True)
        cls.home = TemporaryHome(prefix="kavrel-settings-")
        cls.empty_home = TemporaryHome(prefix="kavrel-restore-")
        install = os.path.join(cls.home.name, "install")
        os.makedirs(install)
        cls.program = install_beside_engine(KAVREL, install)
        cls.backup = os.path.join(cls.home.name, BACKUP_NAME)
        cls.env = env_for(cls.home.name)
        cls.socks = LoopbackSocks(cls.home.name)
        cls.documents = EngineDocuments(f"{cls.home.name}/data")
        cls.driver = None
        cls.start(cls.env)

    @classmethod
    def tearDownClass(cls):
        if cls.driver:
            cls.driver.quit()
        cls.socks.close()
        cls.documents.close()
        cls.empty_home.cleanup()
        cls.home.cleanup()

    @classmethod
    def start(cls, env, args=()):
        """A new kavrel (after the previous one has ended) showing the application or its lock screen."""
        if cls.driver:
            cls.driver.quit()
            cls.driver = None
        cls.driver = Driver(env, cls.program, args=list(args))
        cls.driver.wait_js("document.querySelector('.app .page, .lock-card__title')")
        cls.driver.watch_errors()

    def tearDown(self):
        self.assertEqual(self.driver.errors(), [])

    def shot(self, name, scroll_to=None):
        """The window, after scrolling scroll_to (a selector) into view and letting the page paint."""
        if scroll_to:
            self.driver.run("document.querySelector(arguments[0]).scrollIntoView({block: 'center'});", scroll_to)
        self.driver.run_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));")
        time.sleep(0.3)
        self.driver.screenshot(os.path.join(SHOTS, f"kavrel-{name}.png"))

    def labelled(self, text):
        """The CSS selector of the input whose label reads text (the password fields have generated ids)."""
        find = "[...document.querySelectorAll('label')].find(l => l.textContent.trim() === arguments[0])"
        self.driver.wait_js(find, text)
        return self.driver.run(f"return '#' + CSS.escape({find}.htmlFor);", text)

    def settings(self):
        return self.driver.invoke("get_settings")["ok"]

    def routing(self):
        return self.driver.invoke("get_routing")["ok"]

    def saved(self, key, value):
        """Waits until the back end holds the value and the page has finished saving."""
        self.assertTrue(wait_for(lambda: self.settings()[key] == value), f"{key} saved as {value!r}")
        self.driver.wait_js(f"!document.querySelector({SAVING!r})")

    def engine_rules(self):
        """The route rules of the document the engine runs: the newest one seen, as kavrel removes each once its
        engine has read it."""
        return self.documents.newest()


    def test_1_rules_added_and_applied(self):
        d = self.driver
        added = d.invoke("add_proxy_link", {"link": f"socks5://khach:mk-khach@127.0.0.1:{self.socks.port}#Loopback"})
        self.assertIn("ok", added, added)
        self.driver.go("settings", ".app .page .card")
        # Without the service whole-machine mode cannot run; the system proxy can.
        d.click("input[name=set-mode][value=systemProxy]")
        self.saved("mode", "systemProxy")
        self.driver.go("", ".hero")
        d.pick_proxy("Loopback", added["ok"]["id"])
        d.click(".power")
        d.wait_js("document.querySelector('.hero--connected')", seconds=30)
        before = wait_for(self.engine_rules)
        self.assertNotIn("example.com", json.dumps(before))

        self.driver.go("rules", ".app .page .card")
        d.fill("#rule-value", "Example.COM")
        d.select("#rule-action", "direct")
        d.click(".rule-form button[type=submit]")
        d.toast("Đã thêm quy tắc.")
        d.wait_js("document.querySelector('#rule-value').value === ''")
        d.select("#rule-kind", "app")
        d.fill("#rule-value", "thunderbird")
        d.select("#rule-action", "block")
        d.click(".rule-form button[type=submit]")
        d.wait_js("document.querySelectorAll('.rule-list .rule').length === 2")
        d.wait_js("document.querySelector('.rules-pending')")
        self.assertEqual(self.engine_rules(), before, "nothing applied before Apply now")
        self.shot("rules-pending")

        d.click(".rules-pending button", "Áp dụng ngay")
        d.toast("Đã áp dụng quy tắc mới.")
        d.wait_js("!document.querySelector('.rules-pending')", seconds=30)
        self.assertTrue(wait_for(lambda: d.invoke("get_status")["ok"]["state"] == "connected", 30))
        rules = wait_for(lambda: (r := self.engine_rules()) and "example.com" in json.dumps(r) and r, 30)
        self.assertIn({"domain_suffix": ["example.com"], "action": "route", "outbound": "direct"}, rules)
        self.assertIn({"process_path_regex": ["/thunderbird$"], "action": "reject"}, rules)
        stored = self.routing()
        self.assertFalse(stored["needsReconnect"])
        self.assertEqual([(r["kind"], r["value"], r["action"], r["enabled"]) for r in stored["routing"]["rules"]],
                         [("domain", "example.com", "direct", True), ("app", "thunderbird", "block", True)])

        d.run("location.reload();")
        d.wait_js("!window.__errors && document.querySelector('.rule-list')")
        d.watch_errors()
        values = d.run("return [...document.querySelectorAll('.rule-list .rule__value')].map(e => e.innerText)")
        self.assertEqual(values, ["example.com", "thunderbird"])
        self.shot("rules-applied")
        self.driver.go("", ".hero")
        d.click(".power")
        d.wait_js("document.querySelector('.hero--disconnected')", seconds=30)

    def test_2_settings_survive_a_restart(self):
        d = self.driver
        self.driver.go("settings", ".app .page .card")
        d.click("input[name=set-ipv6][value=allow]")
        self.saved("ipv6", "allow")
        d.select("#set-dns", "google")
        self.saved("dns", "google")
        d.click("#set-lan")
        self.saved("bypassLan", False)
        d.click("#set-rotate-on")
        self.saved("rotateEnabled", True)
        d.run("document.querySelector('#set-rotate-min').focus();")
        d.fill("#set-rotate-min", "4x5")
        self.assertEqual(d.run("return document.querySelector('#set-rotate-min').value"), "45")
        d.run("document.querySelector('#set-rotate-min').blur();")
        self.saved("rotateMinutes", 45)
        d.click("input[name=set-rotate-order][value=random]")
        self.saved("rotateOrder", "random")
        d.click("input[name=set-theme][value=dark]")
        self.saved("theme", "dark")
        d.select("#set-lang", "en")
        self.saved("language", "en")
        d.wait_js("document.documentElement.lang === 'en' && document.querySelector('.page__title').innerText"
                  " === 'Settings'")
        d.toast("Settings saved.")
        self.assertEqual({k: self.settings()[k] for k in CHANGED}, CHANGED)

        self.start(self.env)
        d = self.driver
        # The page first shows what its own storage kept (a quit may come before WebKit wrote it), then the
        # back end's settings once they are read.
        appearance = "[document.documentElement.lang, document.documentElement.dataset.theme]"
        wait_for(lambda: d.run(f"return {appearance}") == ["en", "dark"], 10)
        self.assertEqual(d.run(f"return {appearance}"), ["en", "dark"])
        self.driver.go("settings", ".app .page .card")
        shown = d.run(
            "const q = s => document.querySelector(s);"
            "return {ipv6: q('input[name=set-ipv6]:checked').value, dns: q('#set-dns').value,"
            " bypassLan: q('#set-lan').checked, rotateEnabled: q('#set-rotate-on').checked,"
            " rotateMinutes: Number(q('#set-rotate-min').value), rotateOrder: q('input[name=set-rotate-order]:checked')"
            ".value, theme: q('input[name=set-theme]:checked').value, language: q('#set-lang').value,"
            " mode: q('input[name=set-mode]:checked').value};")
        self.assertEqual(shown, CHANGED)
        self.assertEqual(len(self.routing()["routing"]["rules"]), 2, "the rules are kept too")
        self.shot("settings-restarted", "#set-rotate")

    def test_3_lock_survives_a_restart(self):
        d = self.driver
        self.driver.go("settings", ".app .page .card")
        d.fill(self.labelled("New password (at least 4 characters)"), LOCK_PASSWORD)
        d.fill(self.labelled("Repeat the new password"), LOCK_PASSWORD + "!")
        d.click("button", "Set lock")
        d.wait_js("document.querySelector('[aria-labelledby=set-lock] .form-alert')?.innerText"
                  ".includes('The two passwords do not match.')")
        self.assertFalse(d.invoke("lock_status")["ok"]["enabled"], "a mismatch sends nothing")
        d.fill(self.labelled("Repeat the new password"), LOCK_PASSWORD)
        d.click("button", "Set lock")
        d.toast("App lock is set.")
        d.wait_js("document.querySelector('[aria-labelledby=set-lock] .tag--ok')?.innerText === 'On'")

        # The next program answers its save dialog with the backup file, for the step after this one.
        self.start(self.env, ["--save-as", self.backup])
        d = self.driver
        d.wait_js("document.querySelector('.lock-card__title')?.innerText === 'App is locked'")
        self.assertEqual(d.count(".app"), 0)
        self.assertEqual(d.run("return document.documentElement.dataset.theme"), "dark", "the stored theme")
        self.assertEqual(d.invoke("get_settings"), {"err": "App đang khoá"})
        d.fill("#lock-password", "khoá-0000")
        d.click(".lock-card__form button[type=submit]")
        # The password check is deliberately slow work.
        d.wait_js("document.querySelector('.lock-card .form-alert')?.innerText"
                  ".trim() === 'Wrong password. 4 attempts left before you have to wait.'", seconds=60)
        self.assertEqual(d.count(".app"), 0)
        self.shot("lock-restarted")
        d.fill("#lock-password", LOCK_PASSWORD)
        d.click(".lock-card__form button[type=submit]")
        d.wait_js("document.querySelector('.app .page')", seconds=60)
        self.assertEqual(self.settings()["theme"], "dark")

    def test_4_backup_restored_into_an_empty_folder(self):
        d = self.driver
        self.driver.go("settings", ".app .page .card")
        d.fill(self.labelled("Backup password (optional)"), BACKUP_PASSWORD)
        d.fill(self.labelled("Repeat the backup password"), BACKUP_PASSWORD)
        d.click("button", "Export file…")
        d.wait_js("document.querySelector('[aria-labelledby=backup-export] .form-alert, .toast--success')")
        self.assertIsNone(d.text("[aria-labelledby=backup-export] .form-alert"))
        d.toast(f"Saved {BACKUP_NAME} (1 proxy).")
        with open(self.backup, "rb") as f:
            written = f.read()
        self.assertNotIn(b"127.0.0.1", written, "encrypted")
        self.assertNotIn(b"mk-khach", written)
        self.assertEqual(d.run("return document.querySelector(arguments[0]).value",
                               self.labelled("Backup password (optional)")), "", "cleared after the export")
        proxies = self.driver.invoke("list_proxies", {"filter": {}})["ok"]
        settings = self.settings()

        self.start(env_for(self.empty_home.name), ["--open", self.backup])
        d = self.driver
        self.assertEqual(d.invoke("list_proxies", {"filter": {}})["ok"], [])
        self.driver.go("settings", ".app .page .card")
        d.click("button", "Chọn tệp sao lưu…")
        d.wait_js("document.querySelector('.backup-file__name')?.innerText === arguments[0]", BACKUP_NAME)
        self.assertIn("Có mật khẩu", d.text(".backup-file .muted"))
        password = self.labelled("Mật khẩu của tệp sao lưu")
        d.fill(password, "sai mật khẩu")
        d.click("button", "Khôi phục")
        d.wait_js("document.querySelector('[aria-labelledby=backup-restore] .form-alert')?.innerText"
                  ".includes('Sai mật khẩu sao lưu, hoặc tệp đã bị sửa / hỏng')", seconds=60)
        self.assertEqual(d.invoke("list_proxies", {"filter": {}})["ok"], [])
        d.fill(password, BACKUP_PASSWORD)
        d.click("[aria-labelledby=backup-restore] input[type=checkbox]")
        self.shot("backup-preview", ".backup-file")
        d.click("button", "Khôi phục")
        d.toast("Đã khôi phục: thêm 1 proxy, 0 proxy đã có.")
        # The restored settings are applied at once: the page turns English and dark.
        d.wait_js("document.documentElement.lang === 'en' && document.documentElement.dataset.theme === 'dark'")
        d.wait_js("document.querySelector('.restore-result')?.innerText.includes('Restored')")
        self.shot("backup-restored", ".restore-result")

        def comparable(rows):
            return sorted((r["name"], r["kind"], r["server"], r["port"], r["group"]) for r in rows)

        restored = d.invoke("list_proxies", {"filter": {}})["ok"]
        self.assertEqual(comparable(restored), comparable(proxies))
        edit = d.invoke("get_proxy_edit", {"id": restored[0]["id"]})["ok"]
        self.assertEqual((edit["username"], edit["hasPassword"]), ("khach", True), "the login came back")
        now = self.settings()
        self.assertEqual({k: now[k] for k in CHANGED}, {k: settings[k] for k in CHANGED})
        # A restore never installs the file's routing: the rules stay as this folder had them (none).
        self.assertEqual(self.routing()["routing"]["rules"], [])
        self.assertFalse(d.invoke("lock_status")["ok"]["enabled"], "the lock password is not in a backup")
        self.driver.go("proxies", ".ptable tbody tr")
        self.assertEqual(d.run("return [...document.querySelectorAll('.ptable tbody .cell-name')]"
                               ".map(e => e.innerText.trim())"), ["Loopback"])


class SettingsWhileSaving(unittest.TestCase):
    """Settings with 10,000 groups of 86 characters (one proxy in each), used with real clicks and keys as fast as a
    person goes on after a change, while its save runs: nothing clicked or typed meanwhile is lost, and a control keeps
    the focus it has. In order, on one kavrel."""

    GROUPS = 10_000

    @classmethod
    def setUpClass(cls):
        cls.home = TemporaryHome(prefix="kavrel-settings-groups-")
        seed_groups(KAVREL_DEV, cls.home.name, cls.GROUPS, long_group)
        cls.driver = Driver(env_for(cls.home.name), KAVREL, offline_config(cls.home.name))
        d = cls.driver
        d.wait_js("document.querySelector('.app .page')", seconds=120)
        d.go("settings", ".app .page .card")
        # The rotation group has read the groups: its closed list counts them.
        d.wait_js("document.querySelector('#set-rotate-group-marked [role=option]')?.getAttribute('aria-setsize')"
                  " === arguments[0]", str(cls.GROUPS + 1), seconds=120)
        d.watch_errors()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.home.cleanup()

    def tearDown(self):
        self.assertEqual(self.driver.errors(), [])

    def settings(self):
        return self.driver.invoke("get_settings")["ok"]

    def saved(self, **values):
        """Waits until the back end holds every value and the page has no save running."""
        held = lambda: {k: self.settings()[k] for k in values}
        self.assertTrue(wait_for(lambda: held() == values), f"saved as {values}, not {held()}")
        self.driver.wait_js(f"!document.querySelector({SAVING!r})")

    def in_view(self, *selectors):
        """The elements scrolled into the middle of the window, no toast left over them, as a person looks before
        clicking on."""
        d = self.driver
        d.run("document.querySelector(arguments[0]).scrollIntoView({block: 'center'});", selectors[0])
        d.wait_js("!document.querySelector('.toast')")
        d.wait_js("arguments[0].every(css => { const r = document.querySelector(css).getBoundingClientRect();"
                  " return r.top >= 0 && r.bottom <= innerHeight; })", list(selectors))

    def still(self, css):
        """The element's screen point once the page has stopped moving it (two looks a frame apart agree)."""
        read = ("const done = arguments[1]; const at = () => JSON.stringify(document.querySelector(arguments[0])"
                ".getBoundingClientRect()); const a = at(); requestAnimationFrame(() => requestAnimationFrame(() =>"
                " done(a === at())));")
        self.assertTrue(wait_for(lambda: self.driver.run_async(read, css)), f"{css} kept moving")
        return self.driver.spot(css)

    def focused(self):
        return self.driver.run("return document.activeElement?.id")

    def test_1_typed_right_after_a_click_is_kept(self):
        # A click on a switch, then at once a click into the interval, with no wait for the switch's save between;
        # its text replaced and Tab once the caret shows in it, as a person looks before typing (WebKit carries keys
        # apart from clicks: on a busy machine keys sent with the click reached the page before it, on the switch).
        d = self.driver
        self.in_view("#set-rotate-on", "#set-rotate-min")
        switch, field = d.spot("#set-rotate-on"), d.spot("#set-rotate-min")
        subprocess.run(["xdotool", "mousemove", "--sync", *map(str, switch), "click", "1",
                        "mousemove", "--sync", *map(str, field), "click", "1"], check=True)
        d.wait_js("document.activeElement?.id === 'set-rotate-min'")
        Driver.keys("ctrl+a")
        Driver.type("45")
        Driver.keys("Tab")
        self.saved(rotateEnabled=True, rotateMinutes=45)
        self.assertEqual(d.run("return document.querySelector('#set-rotate-min').value"), "45")
        self.assertTrue(d.run("return document.querySelector('#set-rotate-on').checked"))
        self.assertEqual(self.focused(), "set-rotate-group", "Tab went on from the field")

    def test_2_a_control_keeps_focus_and_every_press_counts(self):
        # The rotation order's radios and the next switch, by keys alone, each pressed again before its save answers:
        # three presses each, so that one lost would leave the other value.
        d = self.driver
        before = self.settings()
        other_order = "random" if before["rotateOrder"] == "sequential" else "sequential"
        Driver.keys("Tab")
        self.assertEqual(d.run("return document.activeElement.name"), "set-rotate-order")
        Driver.keys("Right", "Right", "Right")
        Driver.keys("Tab", "space", "space", "space")
        self.saved(rotateOrder=other_order, rotateSkipDead=not before["rotateSkipDead"])
        self.assertEqual(self.focused(), "set-rotate-dead", "the switch kept the focus through its saves")
        self.assertEqual(d.run("return document.querySelector('#set-rotate-dead').checked"),
                         not before["rotateSkipDead"])

    def test_3_rotation_group_chosen_by_keys_and_pointer(self):
        # Reached by Tab from the interval.
        d = self.driver
        d.pointer_click("#set-rotate-min")
        Driver.keys("Tab")
        self.assertTrue(wait_for(lambda: self.focused() == "set-rotate-group"), self.focused())
        # End opens the list at the last group and Return chooses it, sent together: no key waits for the list.
        Driver.keys("End", "Return")
        last = long_group(self.GROUPS - 1)
        self.saved(rotateGroup=last)
        d.wait_js("!document.querySelector('#set-rotate-group-list')"
                  " && document.querySelector('#set-rotate-group .picker__value').textContent === arguments[0]",
                  f"{last} (1)")
        self.assertEqual(self.focused(), "set-rotate-group")
        # Back to every group with the pointer: the list opens at the chosen group, Home shows the first entry.
        d.pointer_click("#set-rotate-group")
        d.wait_js("document.querySelector('#set-rotate-group-list [role=option]')")
        Driver.keys("Home")
        d.wait_js("document.querySelector('#set-rotate-group-opt-0')?.textContent === 'Mọi proxy'")
        d.pointer_click("#set-rotate-group-opt-0")
        self.saved(rotateGroup=None)
        d.wait_js("!document.querySelector('#set-rotate-group-list')"
                  " && document.querySelector('#set-rotate-group').value === ''")

    def test_4_mode_card_then_a_switch_at_once(self):
        # The switch clicked as soon as the card shows its choice, not waiting for its save: the page has moved by
        # then (the warning that whole-machine mode needs the service is gone), so it is found where it is now.
        d = self.driver
        self.in_view("#set-lan", ".set-mode")
        before = self.settings()["bypassLan"]
        d.pointer_click(".set-mode label:nth-of-type(2)")
        d.wait_js("document.querySelector('input[name=set-mode][value=systemProxy]').checked")
        switch = self.still("#set-lan")
        subprocess.run(["xdotool", "mousemove", "--sync", *map(str, switch), "click", "1"], check=True)
        self.saved(mode="systemProxy", bypassLan=not before)

    def test_5_no_tray_no_word_of_it(self):
        # This session has no tray: no StatusNotifierItem host, and Xvfb has no XEmbed tray for the status icon.
        d = self.driver
        self.assertNotIn("tray", d.invoke("hotkey_status")["ok"])
        hint = d.run("return document.querySelector('#set-hotkeys-on').closest('.set-row')"
                     ".querySelector('.set-row__hint').textContent")
        self.assertEqual(hint, "Dùng được cả khi cửa sổ app đã đóng.")


class DialogAnswersNeedAutomation(unittest.TestCase):
    def test_refused_without_automation(self):
        with TemporaryHome(prefix="kavrel-dialogs-") as home:
            for option in ["--save-as", "--open"]:
                r = subprocess.run([KAVREL, option, f"{home}/b.pxbak"], env=private_env(home), capture_output=True,
                                   text=True, timeout=30)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stderr, f"kavrel: {option} is accepted only with --automation\n")
            self.assertFalse(os.path.exists(f"{home}/data"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
