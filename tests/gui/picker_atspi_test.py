#!/usr/bin/env python3
"""The pages as a screen reader hears them through AT-SPI. Home's proxy picker: every key that moves the picker's
mark, on the open list and on the closed picker, at 1,000 and at 1,000,000 stored proxies, makes the combo box
report the newly marked entry as its active descendant, focused and selected, under the entry's own text. The list
page with every row on one page at 150,000 proxies: a page change focuses its named heading and names the window,
End right after it opens shows the last row, the rows are one Tab stop whose arrows focus row after row past the
drawn ones, each heard with its index, and a changed selection is said. Connect by Return: focus stays on a named
control through the mode switch and the connect (by Return and by the global hot key), comes to the power button
anew under each new name, and the new state is said. The delete confirmation is heard with its warning as its
description. Real keys and clicks through the X server; the AT-SPI bus (at-spi-bus-launcher and its registry)
started on the test's session bus with accessibility on.

Run by CTest through run-e2e (Xvfb, dbus-run-session); argv: KAVREL. Needs KAVREL_BUILD_DIR (the benchmarks' store
builder).
"""
import json
import os
import subprocess
import sys
import time
import unittest

from harness import (
    Driver, LoopbackSocks, StandIn, TemporaryHome, install_beside_engine, offline_config, private_env,
    visible_windows, wait_for)
from list_bench import seed

KAVREL = sys.argv[1] if len(sys.argv) > 1 else "kavrel"
HERE = os.path.dirname(os.path.abspath(__file__))
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
HOME_LOADED = "document.querySelector('.app .page--home #home-proxy:not([disabled])')"

# The entry the button points at, and its place in the list (aria-posinset; 0 when none).
MARKED_JS = """
const id = document.querySelector('#home-proxy').getAttribute('aria-activedescendant');
const e = id && document.getElementById(id);
return e ? {at: Number(e.getAttribute('aria-posinset')), text: e.textContent} : {at: 0, text: null};
"""

# Keys that move the mark, in an order in which each moves it, and where the mark goes from place p of n. "name"
# types the last entry's name, found by End before it.
PAGE = 7
KEYS = [
    ("Down", lambda p, n: p + 1),
    ("Page_Down", lambda p, n: p + PAGE),
    ("Up", lambda p, n: p - 1),
    ("Page_Up", lambda p, n: max(1, p - PAGE)),
    ("End", lambda p, n: n),
    ("Home", lambda p, n: 1),
    ("name", lambda p, n: n),
]


def focus_named(name):
    """Focus coming to a push button of that name."""
    return lambda r: r.get("event") == "focus" and r["role"] == "push button" and r["name"] == name


class Accessibility:
    """AT-SPI on the test's session bus: the bus launcher (which starts the accessibility bus and the registry)
    with accessibility switched on, and a listener of active-descendant changes, or with speech, of what a reader
    speaks of the pages (which reads back each object it hears of: not beside the picker's million entries), or
    with focus, of the objects focused alone. Settings stay in memory."""

    def __init__(self, speech=False, focus=False):
        self.mode = ["speech"] if speech else ["focus"] if focus else []

    def __enter__(self):
        env = dict(os.environ, GSETTINGS_BACKEND="memory")
        self.launcher = subprocess.Popen([LAUNCHER, "--launch-immediately"], env=env)
        ask = ["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus"]
        if not wait_for(lambda: subprocess.run([*ask, "--method", "org.a11y.Bus.GetAddress"],
                                               capture_output=True).returncode == 0, 10):
            self.launcher.terminate()
            raise RuntimeError("the AT-SPI bus did not start")
        subprocess.run([*ask, "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled",
                        "<true>"], check=True, capture_output=True)
        self.events = StandIn("/usr/bin/python3", env,
                              [os.path.join(HERE, "atspi_events.py"), *self.mode])
        self.speech = self.events
        if self.events.next_line(30) != "ready":
            self.__exit__()
            raise RuntimeError("the AT-SPI listener did not start")
        return self

    def __exit__(self, *exc):
        self.events.close()
        self.launcher.terminate()
        self.launcher.wait()

    def drain(self):
        while self.events.next_line(0.3) is not None:
            pass

    def said(self, wanted, seconds=30.0):
        """The first report of the speech listener for which wanted holds; AssertionError when none comes."""
        reports = []
        end = time.monotonic() + seconds
        while (line := self.speech.next_line(max(0.1, end - time.monotonic()))) is not None:
            reports.append(json.loads(line))
            if wanted(reports[-1]):
                return reports[-1]
            if time.monotonic() > end:
                break
        raise AssertionError(f"nothing heard as wanted; heard {reports[-40:]}")

    def heard(self, text, seconds=15.0):
        """The reports up to the first whose active descendant is named text; AssertionError when none comes."""
        reports = []
        while (line := self.events.next_line(seconds)) is not None:
            reports.append(json.loads(line))
            if reports[-1].get("name") == text:
                return reports
        raise AssertionError(f"no active descendant named {text!r} reported; heard {reports}")


class PickerHeard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.a11y = Accessibility().__enter__()
        cls.addClassCleanup(cls.a11y.__exit__)

    def walk(self, d, count, where):
        """Presses the table's keys on the picker as it is (open or closed) and checks what each makes heard."""
        name = None
        for key, goes in KEYS:
            with self.subTest(count=count, picker=where, key=key):
                self.a11y.drain()  # so that only this key's reports count
                before = d.run(MARKED_JS)["at"]
                want = goes(before, count)
                if key == "name":
                    Driver.type(name)
                else:
                    Driver.keys(key)
                marked = wait_for(lambda: (m := d.run(MARKED_JS))["at"] == want and m)
                self.assertTrue(marked, f"the button never pointed at entry {want}: {d.run(MARKED_JS)}")
                report = self.a11y.heard(marked["text"])[-1]
                self.assertEqual(report, {"source": "combo box", "role": "list item", "name": marked["text"],
                                          "focused": True, "selected": True}, report)
                if key == "End":
                    name = marked["text"].split(" · ")[0]

    def test_keys_heard(self):
        for count in (1_000, 1_000_000):
            with TemporaryHome(prefix="kavrel-atspi-", ignore_cleanup_errors=True) as home:
                seed(home, count)
                env = private_env(home)
                for name in ("NO_AT_BRIDGE", "GTK_A11Y"):
                    env.pop(name, None)
                d = Driver(dict(env, LANGUAGE="vi"), KAVREL, offline_config(home))
                try:
                    d.wait_js(HOME_LOADED, seconds=300)
                    # A real click opens the list; the keys of the table move its mark.
                    d.pointer_click("#home-proxy")
                    d.wait_js("document.querySelector('#home-proxy-list')")
                    self.walk(d, count, "open")
                    # A second click on the same spot closes it (the harness does not wait on a pointer that
                    # stays put); the same keys then step on the closed picker.
                    d.pointer_click("#home-proxy")
                    d.wait_js("!document.querySelector('#home-proxy-list')"
                              " && document.activeElement.id === 'home-proxy'")
                    self.walk(d, count, "closed")
                finally:
                    d.quit()



LIST_COUNT = 150_000
# The row indexes (aria-rowindex, the head's row is 1) of the drawn rows wholly in the page's view, below the head.
IN_VIEW_JS = """
const main = document.querySelector('main').getBoundingClientRect();
const from = Math.max(main.top, document.querySelector('.ptable thead').getBoundingClientRect().bottom);
return [...document.querySelectorAll('.ptable tbody tr:not(.is-held)')].filter(tr => {
  const r = tr.getBoundingClientRect();
  return r.top >= from - 0.5 && r.bottom <= main.bottom + 0.5;
}).map(tr => Number(tr.getAttribute('aria-rowindex')));
"""


def added_text(words):
    """A live region's new line holding words."""
    return lambda r: r.get("event") == "added" and "container-live" in r and words in (r.get("text") or "")


class PagesHeard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.a11y = Accessibility(speech=True).__enter__()
        cls.addClassCleanup(cls.a11y.__exit__)

    def start(self, home, kavrel=KAVREL):
        env = private_env(home)
        for name in ("NO_AT_BRIDGE", "GTK_A11Y"):
            env.pop(name, None)
        d = Driver(dict(env, LANGUAGE="vi", GSETTINGS_BACKEND="memory"), kavrel, offline_config(home))
        self.addCleanup(d.quit)
        d.wait_js("document.querySelector('.app .page--home')", seconds=300)
        return d

    def test_list_all_by_keys(self):
        with TemporaryHome(prefix="kavrel-atspi-", ignore_cleanup_errors=True) as home:
            seed(home, LIST_COUNT)
            d = self.start(home)
            d.run("localStorage.setItem('kavrel.page-size', 'all')")
            self.a11y.drain()
            # A page change by a real click: the heading takes focus, the window is named after the page.
            d.pointer_click(".nav__link[href='#/proxies']")
            self.a11y.said(lambda r: r.get("event") == "focus" and r["role"] == "heading" and r["name"] == "Danh sách proxy")
            d.wait_js("document.querySelector('.table-wrap--window .ptable tbody tr')", seconds=120)
            title = lambda: subprocess.run(["xdotool", "getwindowname", visible_windows()[0]], capture_output=True,
                                           text=True).stdout.strip()
            self.assertTrue(wait_for(lambda: title() == "Danh sách proxy · ZEVRIN Kavrel", 30), title())

            # End right after the page opens: the last row in view.
            Driver.keys("End")
            self.assertTrue(wait_for(lambda: LIST_COUNT + 1 in d.run(IN_VIEW_JS), 30), d.run(IN_VIEW_JS))
            Driver.keys("Home")
            self.assertTrue(wait_for(lambda: 2 in d.run(IN_VIEW_JS), 30), d.run(IN_VIEW_JS))

            # One Tab stop for the rows, from the head checkbox; the arrows go row after row, each heard with its
            # index (the row count given on the table).
            d.run("document.querySelector('.ptable thead input').focus()")
            self.a11y.drain()
            Driver.keys("Tab")
            row = self.a11y.said(lambda r: r.get("event") == "focus" and r["role"] == "table row")
            self.assertEqual(row.get("rowindex"), "2", row)
            for at in range(3, 38):
                Driver.keys("Down")
                row = self.a11y.said(lambda r: r.get("event") == "focus" and r["role"] == "table row")
                self.assertEqual(row.get("rowindex"), str(at), row)
            self.assertTrue(wait_for(lambda: d.run("return document.activeElement.getAttribute('aria-rowindex')") == "37"))
            self.assertIn(37, d.run(IN_VIEW_JS), "the focused row is in view")
            # Space ticks the row; the new count is said.
            Driver.keys("space")
            # On the page first (a lost key is told apart from a line not heard), then heard.
            said = "document.querySelector('[data-announce=polite]').textContent"
            ticked = wait_for(lambda: "đã chọn 1" in d.run("return " + said), 30)
            self.assertTrue(ticked, d.run("return [document.activeElement.outerHTML.slice(0, 200), " + said + "]"))
            self.a11y.said(added_text("đã chọn 1"), 60)
            # Tab leaves the table in one step.
            Driver.keys("Tab")
            self.assertTrue(wait_for(lambda: d.run("return !document.activeElement.closest('.ptable')")))

            # The delete confirmation, opened from the row's own button, is described by its warning.
            d.run("document.querySelector('.ptable tbody tr[tabindex=\"0\"]').focus()")
            self.a11y.drain()
            d.click(".ptable tbody tr[tabindex='0'] .icon-btn--danger")
            dialog = self.a11y.said(lambda r: r.get("event") == "added" and r.get("role") in ("alert", "dialog")
                                    and "Xoá 1 proxy?" in (r.get("name") or ""))
            self.assertIn("không hoàn tác", dialog.get("description", ""), dialog)
            Driver.keys("Escape")
            d.wait_js("!document.querySelector('dialog[open]')")

    def test_connect_by_return(self):
        with TemporaryHome(prefix="kavrel-atspi-", ignore_cleanup_errors=True) as home:
            install = os.path.join(home, "install")
            os.makedirs(install)
            socks = LoopbackSocks(home)
            self.addCleanup(socks.close)
            d = self.start(home, install_beside_engine(KAVREL, install))
            got = d.invoke("import_proxies", {"text": f"127.0.0.1:{socks.port}", "group": None, "defaultPlain": "socks5"})
            self.assertEqual(got.get("ok", {}).get("added"), 1, got)
            d.go("import")
            d.go("", ".power:not([disabled])")
            # Without the service, Home offers system-proxy mode: Return on it hands focus to the power button.
            d.wait_js("document.querySelector('.banner--warn button')")
            d.run("document.querySelector('.banner--warn button').focus()")
            self.a11y.drain()
            Driver.keys("Return")
            power = self.a11y.said(lambda r: r.get("event") == "focus" and r["role"] == "push button")
            self.assertEqual(power["name"], "Kết nối", power)
            d.wait_js("!document.querySelector('.banner--warn') && document.activeElement.classList.contains('power')")
            # Return on Connect: focus stays on the button, heard under each new name; the new state is said.
            Driver.keys("Return")
            self.heard_all(added_text("Đã kết nối"), focus_named("Ngắt kết nối"))
            self.assertTrue(d.run("return document.activeElement.classList.contains('power')"))
            self.assertIn("Ngắt kết nối", d.text(".power"))
            Driver.keys("Return")
            self.heard_all(added_text("Chưa kết nối"), focus_named("Kết nối"))
            self.assertTrue(d.run("return document.activeElement.classList.contains('power')"))
            # The global hot key does the same: focus stays on the button, heard under each new name. The key's
            # grab passes focus by the view's nameless filler, as GTK reports it, before or after the new state
            # (a busy machine orders them either way): heard until the state is said and the last focus is on the
            # button under its new name.
            self.assertEqual(d.invoke("hotkey_status"), {"ok": {"enabled": True, "failed": []}})
            for name, state in (("Ngắt kết nối", "Đã kết nối"), ("Kết nối", "Chưa kết nối")):
                Driver.keys("alt+shift+p")
                self.focus_settles(added_text(state), focus_named(name))
                self.assertTrue(d.run("return document.activeElement.classList.contains('power')"))

    def focus_settles(self, said, focused, seconds=60.0):
        """Reports until said has held for one and the last focus reported is one for which focused holds."""
        told, last = False, None

        def hit(report):
            nonlocal told, last
            told = told or said(report)
            if report.get("event") == "focus":
                last = report
            return told and last is not None and focused(last)
        self.a11y.said(hit, seconds)

    def heard_all(self, *wanted, seconds=60.0):
        """The reports until each of wanted has held for one of them; fails when focus fell to the page or on
        something nameless before."""
        left, heard = list(wanted), []

        def hit(report):
            heard.append(report)
            for w in left:
                if w(report):
                    left.remove(w)
                    break
            return not left
        self.a11y.said(hit, seconds)
        fell = [r for r in heard if r.get("event") == "focus" and (r["role"] == "document web" or not r["name"])]
        self.assertFalse(fell, f"focus fell to the page (or on something nameless): {heard[-20:]}")
        return heard


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
