#!/usr/bin/env python3
"""The lock screen and the Import report as a screen reader hears them through AT-SPI, by real keys through the X
server. Setting the lock by Return hands focus to "Khoá ngay"; on the lock screen each wrong password is said and
focus stays in the field, where the next Return tries again; the right one brings the page back with its heading
focused. An import of 300 refused and 2 good lines is heard as one line, the report's three figures, as focus comes
to it, and nothing of its table is read out. Home's switch to system-proxy mode by Return hands focus to the power
button. A group suggested in Import's group field is heard once per Down, by its name and its place among the
groups holding the typed text, and Return puts it in the field. Nowhere does focus fall to the page itself. On the
proxy list, what a dialog did is heard once after it has closed (a delete, a bulk edit), its question as the alert's
description and none of its parts read out as they are added; a search's count once after the typing pause; a
filter picked in a drop-down opened by Alt+Down, its count once. With the store held by another process (an open
exclusive transaction on its file), each action of the list and Import fails where it was started: its error is
heard once, at once, from the dialog (or form) that stays open, focus kept on the control pressed; pressed again once
the store is free, its result is heard once and the first try's error never again. The same for a backup export into
a folder that is gone and a restore into the held store; the picked file's preview and the restore's result take
focus and are read as they come, the restore's result once. When the window takes the keyboard back from another
(a file chooser, a hot key's grab), the control that had focus is heard again, last.

Run by CTest through run-e2e (Xvfb, dbus-run-session); argv: KAVREL.
"""
import json
import os
import sqlite3
import subprocess
import sys
import time
import unittest

from harness import Driver, TemporaryHome, offline_config, option_popup, private_env, visible_windows, wait_for
from picker_atspi_test import Accessibility

KAVREL = sys.argv[1] if len(sys.argv) > 1 else "kavrel"
PASSWORD = "mat-khau-dung"
FIELD = "document.querySelector('#lock-password')"


def focus_on(role, name):
    return lambda r: r.get("event") == "focus" and r["role"] == role and r["name"] == name


STORE = "data/vn.telmor.kavrel/proxies.db"
LOCKED = "lỗi cơ sở dữ liệu: kho dữ liệu đang bị một chương trình khác giữ; hãy đóng chương trình đó rồi thử lại"


class HeldStore:
    """The store's file held by this process as another program would: an exclusive transaction left open."""

    def __init__(self, path):
        self.db = sqlite3.connect(path, isolation_level=None, timeout=30)
        self.db.execute("BEGIN EXCLUSIVE")

    def release(self):
        self.db.execute("ROLLBACK")
        self.db.close()


def live_line(words):
    """A line added to a live region (the announcer's, an alert) holding words."""
    return lambda r: (r.get("event") == "added" and ("container-live" in r or r.get("role") == "alert")
                      and words in ((r.get("text") or "") + (r.get("name") or "")))


class Heard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.a11y = Accessibility(speech=True).__enter__()
        cls.addClassCleanup(cls.a11y.__exit__)

    def setUp(self):
        home = TemporaryHome(prefix="kavrel-heard-", ignore_cleanup_errors=True)
        self.addCleanup(home.cleanup)
        self.home = home.name
        env = private_env(home.name)
        for name in ("NO_AT_BRIDGE", "GTK_A11Y"):
            env.pop(name, None)
        self.d = Driver(dict(env, LANGUAGE="vi", GSETTINGS_BACKEND="memory"), KAVREL, offline_config(home.name))
        self.addCleanup(self.d.quit)
        self.d.wait_js("document.querySelector('.app .page--home')", seconds=300)

    def hear(self, wanted, seconds=30.0):
        """The reports up to the first for which wanted holds; fails when focus fell to the page before it."""
        heard = []
        self.a11y.said(lambda r: heard.append(r) or wanted(r), seconds)
        fell = [r for r in heard if r.get("event") == "focus" and (r["role"] == "document web" or not r["name"])]
        self.assertFalse(fell, f"focus fell to the page (or on something nameless): {heard[-20:]}")
        return heard

    def quiet_after(self, seconds=3.0):
        """The reports until none came for seconds."""
        more = []
        while (line := self.a11y.speech.next_line(seconds)) is not None:
            more.append(json.loads(line))
        return more

    def settle(self):
        """Waits until the page has been quiet a moment, so the next reports belong to the next key."""
        time.sleep(0.5)
        self.a11y.drain()

    def test_lock_screen(self):
        d = self.d
        d.go("settings", ".set-form input[type=password]")
        d.run("document.querySelector('.set-form input[type=password]').focus()")
        self.settle()
        # Set the lock with the keys alone: the first field, Tab, the second, Return.
        Driver.type(PASSWORD)
        Driver.keys("Tab")
        Driver.type(PASSWORD)
        Driver.keys("Return")
        self.hear(focus_on("push button", "Khoá ngay"))

        # Lock at once: the lock screen's field takes focus.
        self.settle()
        Driver.keys("Return")
        self.hear(focus_on("password text", "Mật khẩu"))
        d.wait_js(f"document.activeElement === {FIELD}")

        # Each wrong password is said; focus stays in the field, where a second Return tries again.
        for left in (4, 3):
            self.settle()
            Driver.type("sai-mat-khau")
            Driver.keys("Return")
            self.hear(live_line(f"Sai mật khẩu. Còn {left} lần thử trước khi phải chờ."))
            d.wait_js(f"document.activeElement === {FIELD} && !{FIELD}.readOnly && {FIELD}.value === ''")

        # The right one: the application comes back, its page named by its heading taking focus.
        self.settle()
        Driver.type(PASSWORD)
        Driver.keys("Return")
        self.hear(focus_on("heading", "Cài đặt"))
        d.wait_js("document.activeElement.classList.contains('page__title')")

    def test_mode_switch_by_return(self):
        d = self.d
        got = d.invoke("import_proxies", {"text": "127.0.0.1:9", "group": None, "defaultPlain": "socks5"})
        self.assertEqual(got.get("ok", {}).get("added"), 1, got)
        settings = d.invoke("get_settings")["ok"]
        # Without the service Home offers system-proxy mode; Return on its button hands focus to the power button,
        # each time (the mode put back between tries, the page read again).
        for _ in range(4):
            d.invoke("save_settings", {"settings": dict(settings, mode="tun")})
            d.run("window.__before = true; location.reload()")
            d.wait_js("!window.__before && document.querySelector('.banner--warn button')"
                      " && document.querySelector('.power:not([disabled])')",
                      seconds=60)
            d.run("document.querySelector('.banner--warn button').focus()")
            self.settle()
            Driver.keys("Return")
            heard = self.hear(focus_on("push button", "Kết nối"))
            d.wait_js("!document.querySelector('.banner--warn') && document.activeElement.classList.contains('power')")
            # Its toast is said once, by the announcer alone.
            toast = "Đã chuyển sang chế độ Proxy hệ thống."
            heard += self.quiet_after()
            said = [r for r in heard if r.get("event") == "added" and toast in (r.get("text") or "") + (r.get("name") or "")]
            self.assertEqual(len(said), 1, heard)

    def test_import_report(self):
        d = self.d
        d.go("import", "#imp-text")
        bad = [f"khong-hop-le-{i}" for i in range(300)]
        d.fill("#imp-text", "\n".join(["203.0.113.80:1080", *bad, "203.0.113.81:8080"]))
        d.wait_js("!document.querySelector('.import-actions button[type=submit]').disabled")
        d.run("document.querySelector('.import-actions button[type=submit]').focus()")
        self.settle()
        Driver.keys("Return")
        # One line as focus comes to the report: its three figures.
        heard = self.hear(lambda r: r.get("event") == "focus" and "Đã thêm 2" in (r.get("name") or ""), 60)
        report = heard[-1]
        self.assertEqual(" ".join(report["name"].split()), "Đã thêm 2 Trùng (bỏ qua) 0 Dòng lỗi 300", report)
        d.wait_js("document.querySelectorAll('.err-table tbody tr').length === 200")
        # Nothing more is read out: no line of the table, no toast on top of the figures.
        read_out = [r for r in heard + self.quiet_after()
                    if r.get("event") in ("added", "text") and ("container-live" in r or "live" in r)]
        self.assertEqual(read_out, [], "read out besides the report's line")

    def test_group_suggestion_by_keys(self):
        d = self.d
        for port, group in ((9, "Nhom Chau A"), (10, "Nhom Chau B"), (11, "Khac")):
            got = d.invoke("import_proxies", {"text": f"127.0.0.1:{port}", "group": group, "defaultPlain": "socks5"})
            self.assertEqual(got.get("ok", {}).get("added"), 1, got)
        d.go("import", "#imp-group")
        d.run("document.querySelector('#imp-group').focus()")
        self.settle()
        Driver.type("chau")
        d.wait_js("document.querySelectorAll('#imp-group-list [role=option]').length === 2")
        self.settle()
        # Each Down is heard once: the entry it marks, by its name and its place among the two groups holding "chau".
        for place, name in ((1, "Nhom Chau A"), (2, "Nhom Chau B")):
            Driver.keys("Down")
            heard = self.hear(lambda r: r.get("event") in ("focus", "active") and r.get("name") == name)
            entry = heard[-1]
            self.assertEqual((entry["role"], entry.get("posinset"), entry.get("setsize")), ("list item", str(place), "2"),
                             entry)
            self.assertTrue(entry.get("selected"), entry)
            heard += self.quiet_after()
            said = [r for r in heard if r.get("event") in ("focus", "active") and r.get("name") == name]
            self.assertEqual(len(said), 1, heard)
        # Return takes the marked group; focus stays in the field.
        Driver.keys("Return")
        d.wait_js("document.querySelector('#imp-group').value === 'Nhom Chau B'"
                  " && !document.querySelector('#imp-group-list')"
                  " && document.activeElement.id === 'imp-group'")


    # The proxy list: each result heard once.

    def listed(self, servers):
        """The proxy list holding a proxy at each of servers, the page read."""
        text = "\n".join(f"{server}:1080" for server in servers)
        got = self.d.invoke("import_proxies", {"text": text, "group": None, "defaultPlain": "socks5"})
        self.assertEqual(got.get("ok", {}).get("added"), len(servers), got)
        self.d.go("proxies", ".ptable tbody tr")
        self.d.wait_js("document.querySelectorAll('.ptable tbody tr').length === arguments[0]", len(servers))

    def press_in_dialog(self, name):
        """Return on the open dialog's button of that name, once its opening has been heard."""
        self.d.wait_js("document.querySelector('dialog[open]:not(.is-closing)')")
        self.d.run("[...document.querySelectorAll('dialog[open] button')].find((b) => b.textContent.trim() === arguments[0])"
                   ".focus()", name)
        self.settle()
        Driver.keys("Return")

    def said_once(self, words, heard):
        """words added to a live region once, in heard and in what follows until the page is quiet."""
        heard = heard + self.quiet_after()
        said = [r for r in heard if r.get("event") == "added" and words in (r.get("text") or "") + (r.get("name") or "")]
        self.assertEqual(len(said), 1, heard)
        return heard

    def test_delete_heard_once(self):
        d = self.d
        self.listed(["203.0.113.10", "203.0.113.11"])
        d.run("document.querySelector('.ptable tbody tr button[aria-label^=\"Xoá \"]').focus()")
        self.settle()
        Driver.keys("Return")
        # The question once, as the alert's name and description; none of its parts read out as they are added.
        opened = self.hear(lambda r: r.get("event") == "added" and r.get("role") in ("alert", "dialog"))
        self.assertEqual(opened[-1].get("description"), "Sẽ xoá hẳn 1 proxy khỏi máy. Việc này không hoàn tác được.",
                         opened[-1])
        opened += self.quiet_after(1.5)
        parts = [r for r in opened if r.get("event") in ("added", "text") and r.get("container-live", "off") != "off"]
        self.assertEqual(parts, [], "the alert's parts read out")
        # Its result once it has closed.
        self.press_in_dialog("Xoá 1 proxy")
        heard = self.hear(live_line("Đã xoá 1 proxy."))
        self.said_once("Đã xoá 1 proxy.", heard)
        d.wait_js("!document.querySelector('dialog')")

    def test_bulk_edit_heard_once(self):
        d = self.d
        self.listed(["203.0.113.20", "203.0.113.21", "203.0.113.22"])
        for place in (0, 1):
            self.check_by_key(f"document.querySelectorAll('.ptable tbody tr input[type=checkbox]')[{place}]")
        d.wait_js("document.querySelector('.actions-bar__count').textContent.includes('đã chọn 2')")
        d.run("[...document.querySelectorAll('.actions-bar button')].find((b) => b.textContent.includes('Sửa đã chọn'))"
              ".focus()")
        self.settle()
        Driver.keys("Return")
        d.wait_js("document.querySelector('dialog[open] #bulk-groupOn')")
        self.check_by_key("document.querySelector('#bulk-groupOn')")
        d.fill("#bulk-group", "Lô nghe")
        self.press_in_dialog("Áp dụng")
        heard = self.hear(live_line("Đã sửa 2 proxy."))
        self.said_once("Đã sửa 2 proxy.", heard)

    def test_search_and_filter_count_heard_once(self):
        d = self.d
        self.listed([f"10.0.1.{i}" for i in range(30)])
        d.run("document.querySelector('#px-search').focus()")
        self.settle()
        # Typed faster than the search's pause: one count, of the rows found (10.0.1.2 and 10.0.1.20 to 29).
        Driver.type("10.0.1.2", 40)
        heard = self.hear(live_line("11 proxy"))
        heard = self.said_once("11 proxy", heard)
        lines = [r for r in heard if r.get("event") == "added" and "container-live" in r]
        self.assertEqual([r.get("text") for r in lines], ["11 proxy"], heard)

        # Alt+Down opens the state drop-down, its value kept; "Sống" picked by keys finds no row (none checked).
        d.run("document.querySelector('#px-alive').focus()")
        self.settle()
        Driver.keys("alt+Down")
        self.assertTrue(wait_for(option_popup), "Alt+Down opens the drop-down")
        self.assertEqual(d.run("return document.querySelector('#px-alive').value"), "all")
        Driver.keys("Down", "Return")
        self.assertTrue(wait_for(lambda: option_popup() is None), "the drop-down closes")
        # Heard without hear()'s check of focus: the closing popup passes focus by a nameless filler of its own.
        heard = []
        self.a11y.said(lambda r: heard.append(r) or live_line("Không có proxy nào khớp bộ lọc")(r), 30)
        self.said_once("Không có proxy nào khớp bộ lọc", heard)
        self.assertEqual(d.run("return document.querySelector('#px-alive').value"), "alive")


    def test_settings_save_heard_once(self):
        d = self.d
        d.go("settings", "#set-autoconnect:not([disabled])")
        d.run("document.querySelector('#set-autoconnect').focus()")
        self.settle()
        Driver.keys("space")
        # Said once, by its toast: not as the card's status ("Đang lưu…", "Tự lưu khi thay đổi") besides.
        heard = self.said_once("Đã lưu cài đặt.", self.hear(live_line("Đã lưu cài đặt.")))
        read_out = [r for r in heard if r.get("event") in ("added", "text") and r.get("container-live", "off") != "off"]
        self.assertEqual([r.get("text") for r in read_out], ["Đã lưu cài đặt."], heard)

    # A failure heard where it happens.

    def focused_on(self, name):
        """Waits until the page's focused element is the control of that name."""
        self.d.wait_js("document.activeElement.textContent.trim() === arguments[0]", name)

    def held_failure(self, name, result):
        """Return on the control of that name (focused) with the store held: its error heard once, focus kept on it;
        Return again with the store free: result heard once, then nothing of the first try."""
        self.focused_on(name)
        held = HeldStore(os.path.join(self.home, STORE))
        try:
            self.settle()
            Driver.keys("Return")
            heard = self.hear(live_line(LOCKED), 60)
            heard = self.said_once(LOCKED, heard)
            self.focused_on(name)
            self.d.wait_js("!document.querySelector('[aria-busy=true]')")
            self.assertEqual(self.d.count(".toast"), 0, self.d.text(".toasts"))
        finally:
            held.release()
        self.settle()
        Driver.keys("Return")
        heard = self.hear(result, 60) + self.quiet_after()
        stale = [r for r in heard if LOCKED in (r.get("text") or "") + (r.get("name") or "")]
        self.assertEqual(stale, [], heard)
        return heard

    def reread(self, rows):
        """The proxy list read afresh, holding that many rows."""
        self.d.run("window.__before = true; location.reload()")
        self.d.wait_js("!window.__before && document.querySelectorAll('.ptable tbody tr').length === arguments[0]", rows,
                       seconds=60)

    def open_dialog(self, control_js, name):
        """Return on the page's control found by control_js; then focus on the open dialog's button of that name."""
        self.d.run(f"({control_js}).focus()")
        self.settle()
        Driver.keys("Return")
        self.d.wait_js("document.querySelector('dialog[open]:not(.is-closing)')")
        self.d.run("[...document.querySelectorAll('dialog[open] button')].find((b) => b.textContent.trim() === arguments[0])"
                   ".focus()", name)

    def check_by_key(self, control_js):
        """Space on the checkbox found by control_js, focused first, as a keyboard user ticks it: a click sent from a
        script runs as a promise job, where a render React had queued beside it could undo it. Focused until it holds
        right before the key (a list just read again may still take focus to its heading or draw its rows anew), and
        waited for until the box has turned."""
        d = self.d
        before = d.run(f"return ({control_js}).checked")
        focused = f"({control_js}).focus() || document.activeElement === ({control_js})"
        d.wait_js(focused)
        self.settle()
        d.wait_js(focused)
        Driver.keys("space")
        d.wait_js(f"({control_js}).checked !== arguments[0]", before)

    def test_failures_heard_in_place(self):
        d = self.d
        row_button = "document.querySelector('.ptable tbody tr button[aria-label^=\"{}\"]')"
        bar_button = "[...document.querySelectorAll('.actions-bar button')].find((b) => b.textContent.includes('{}'))"

        def edit():
            self.open_dialog(row_button.format("Sửa "), "Lưu")
            d.fill("#pf-note", "Ghi chú khi kho bị giữ")
            d.run("[...document.querySelectorAll('dialog[open] button')].find((b) => b.textContent.trim() === 'Lưu').focus()")

        def add():
            self.open_dialog("document.querySelector('.page__head .btn--primary')", "Thêm proxy")
            d.fill("#pf-server", "203.0.113.45")
            d.fill("#pf-port", "3128")
            d.fill("#pf-name", "Thử khi kho bị giữ")
            d.run("[...document.querySelectorAll('dialog[open] button')].find((b) => b.textContent.trim() === 'Thêm proxy')"
                  ".focus()")

        def bulk():
            for place in (0, 1):
                self.check_by_key(f"document.querySelectorAll('.ptable tbody tr input[type=checkbox]')[{place}]")
            d.wait_js("document.querySelector('.actions-bar__count').textContent.includes('đã chọn 2')")
            self.open_dialog(bar_button.format("Sửa đã chọn"), "Áp dụng")
            self.check_by_key("document.querySelector('#bulk-groupOn')")
            d.fill("#bulk-group", "Lô giữ")
            d.run("[...document.querySelectorAll('dialog[open] button')].find((b) => b.textContent.trim() === 'Áp dụng')"
                  ".focus()")

        def dead():
            # Marked dead by the last check, as another program's write would leave them; the page read afresh.
            db = sqlite3.connect(os.path.join(self.home, STORE), isolation_level=None, timeout=30)
            db.execute("UPDATE proxies SET alive = 0, checked_at = 1")
            db.close()
            self.reread(2)
            self.open_dialog(bar_button.format("Xoá proxy chết"), "Xoá 2 proxy")

        def every():
            self.check_by_key("document.querySelector('.ptable thead input[type=checkbox]')")
            d.wait_js("document.querySelector('.actions-bar__count').textContent.includes('đã chọn')")
            self.open_dialog(bar_button.format("Xoá đã chọn"), "Xoá 2 proxy")

        # Each with the proxies it adds first and the rows then listed.
        cases = [
            ("edit", ["203.0.113.40"], 1, edit, "Lưu", "Đã lưu thay đổi."),
            ("add", [], 1, add, "Thêm proxy", "Đã thêm proxy Thử khi kho bị giữ."),
            ("bulk", ["203.0.113.41"], 3, bulk, "Áp dụng", "Đã sửa 2 proxy."),
            ("delete", [], 3, lambda: self.open_dialog(row_button.format("Xoá "), "Xoá 1 proxy"), "Xoá 1 proxy",
             "Đã xoá 1 proxy."),
            ("dead", [], 2, dead, "Xoá 2 proxy", "Đã xoá 2 proxy."),
            ("all", ["203.0.113.42", "203.0.113.43"], 2, every, "Xoá 2 proxy", "Đã xoá 2 proxy."),
        ]
        d.go("proxies")
        for name, servers, rows, open_it, control, result in cases:
            with self.subTest(name):
                if servers:
                    text = "\n".join(f"{server}:1080" for server in servers)
                    got = d.invoke("import_proxies", {"text": text, "group": None, "defaultPlain": "socks5"})
                    self.assertEqual(got.get("ok", {}).get("added"), len(servers), got)
                self.reread(rows)
                open_it()
                self.held_failure(control, live_line(result))
                d.wait_js("!document.querySelector('dialog')")

        # Import: the form's own alert, then its report taking focus.
        d.go("import", "#imp-text")
        d.fill("#imp-text", "203.0.113.44:1080")
        d.wait_js("!document.querySelector('.import-actions button[type=submit]').disabled")
        d.run("document.querySelector('.import-actions button[type=submit]').focus()")
        self.held_failure("Nhập", lambda r: r.get("event") == "focus" and "Đã thêm 1" in (r.get("name") or ""))

    def test_backup_heard_in_place(self):
        # Kavrel again, its file choosers answered by paths as a person would pick them.
        self.d.quit()
        folder = os.path.join(self.home, "sao-luu")
        backup = os.path.join(folder, "kavrel.pxbak")
        env = private_env(self.home)
        for name in ("NO_AT_BRIDGE", "GTK_A11Y"):
            env.pop(name, None)
        self.d = d = Driver(dict(env, LANGUAGE="vi", GSETTINGS_BACKEND="memory"), KAVREL,
                            offline_config(self.home) + ["--save-as", backup, "--open", backup])
        self.addCleanup(d.quit)
        d.wait_js("document.querySelector('.app .page--home')", seconds=300)
        got = d.invoke("import_proxies", {"text": "203.0.113.50:1080\n203.0.113.51:1080", "group": None,
                                          "defaultPlain": "socks5"})
        self.assertEqual(got.get("ok", {}).get("added"), 2, got)

        # Export into a folder that is gone: its error heard once from the card, focus kept; again once it is there.
        d.go("settings", "form[aria-labelledby=backup-export] input[type=password]")
        for place in (1, 2):
            d.fill(f"form[aria-labelledby=backup-export] .set-form__grid > :nth-child({place}) input", "mật khẩu sao lưu")
        d.run("[...document.querySelectorAll('form[aria-labelledby=backup-export] button')]"
              ".find((b) => b.textContent.trim() === 'Xuất tệp…').focus()")
        self.settle()
        Driver.keys("Return")
        heard = self.hear(lambda r: r.get("event") == "added" and r.get("container-live") == "assertive"
                          and (r.get("text") or "").strip(), 60)
        failure = heard[-1]["text"]
        self.said_once(failure, heard)
        self.focused_on("Xuất tệp…")
        os.makedirs(folder)
        self.settle()
        Driver.keys("Return")
        heard = self.hear(live_line("Đã lưu "), 60) + self.quiet_after()
        self.assertEqual([r for r in heard if failure in (r.get("text") or "")], [], heard)
        self.assertTrue(os.path.isfile(backup))

        # The picked file's preview takes focus, read by its name and facts.
        d.run("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Chọn tệp sao lưu…').focus()")
        self.settle()
        Driver.keys("Return")
        preview = self.hear(lambda r: r.get("event") == "focus" and "kavrel.pxbak" in (r.get("name") or ""), 60)[-1]
        self.assertIn("Có mật khẩu", preview["name"], preview)

        # Restore into the held store: heard once from the card; then its result once, as focus comes to it.
        d.fill("form[aria-labelledby=backup-restore] input[type=password]", "mật khẩu sao lưu")
        d.run("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Khôi phục').focus()")

        def result(r):
            return r.get("event") == "focus" and "Kết quả khôi phục" in (r.get("name") or "")
        heard = self.held_failure("Khôi phục", result)
        self.assertIn("2", heard[-1]["name"], heard[-1])
        # A restore slow enough to show its progress (a busy machine) says that line ("Đang …") too, at its end.
        said = [r for r in heard if r.get("event") in ("added", "text") and "container-live" in r
                and not (r.get("text") or "").startswith("Đang ")]
        self.assertEqual(said, [], "read out besides the result taking focus")

    def test_control_heard_when_window_returns(self):
        d = self.d
        d.go("settings", "form[aria-labelledby=backup-restore] button")
        name = "Chọn tệp sao lưu…"
        self.settle()
        d.run("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]).focus()", name)
        self.hear(focus_on("push button", name))
        main = visible_windows()[0]
        other = subprocess.Popen(["xmessage", "-title", "cua-so-khac", "Cửa sổ khác"])
        self.addCleanup(other.wait)
        self.addCleanup(other.kill)
        found = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^cua-so-khac$"],
                                                capture_output=True, text=True).stdout.split(), 20)
        self.assertTrue(found, "the other window never showed")
        for window in (found[0], main):
            subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
        # GTK reports the view first, a nameless filler; the control is heard after it.
        heard = []
        self.a11y.said(lambda r: heard.append(r) or focus_on("push button", name)(r), 30)
        heard += self.quiet_after()
        focus = [r for r in heard if r.get("event") == "focus"]
        self.assertEqual((focus[-1]["role"], focus[-1]["name"]), ("push button", name), heard)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
