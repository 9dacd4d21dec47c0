#!/usr/bin/env python3
"""The lock screen and the Import report as a screen reader hears them through AT-SPI, by real keys through the X
server. Setting the lock by Return hands focus to "Khoá ngay"; on the lock screen each wrong password is said and
focus stays in the field, where the next Return tries again; the right one brings the page back with its heading
focused. An import of 300 refused and 2 good lines is heard as one line, the report's three figures, as focus comes
to it, and nothing of its table is read out. Home's switch to system-proxy mode by Return hands focus to the power
button. A group suggested in Import's group field is heard once per Down, by its name and its place among the
groups holding the typed text, and Return puts it in the field. Nowhere does focus fall to the page itself.

Run by CTest through run-e2e (Xvfb, dbus-run-session); argv: KAVREL.
"""
import json
import sys
import tempfile
import time
import unittest

from harness import Driver, offline_config, private_env
from picker_atspi_test import Accessibility

KAVREL = sys.argv[1] if len(sys.argv) > 1 else "kavrel"
PASSWORD = "mat-khau-dung"
FIELD = "document.querySelector('#lock-password')"


def focus_on(role, name):
    return lambda r: r.get("event") == "focus" and r["role"] == role and r["name"] == name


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
        home = tempfile.TemporaryDirectory(prefix="kavrel-heard-", ignore_cleanup_errors=True)
        self.addCleanup(home.cleanup)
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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
