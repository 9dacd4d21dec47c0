#!/usr/bin/env python3
"""Focus moved by real keys inside the real kavrel, forwards by Tab and backwards by Shift+Tab (whose key WebKitGTK
gives the page as "Unidentified"), on small screens: 1024×600, 1120×680 and 760×520 with larger text. Every control
focus comes to on Import, Settings, Home (its power button among them), the list page (its rows, paged and with
every row on one page, a table drawn only where it is seen) and in the add dialog is wholly in view with its focus
ring: inside its dialog's body (the page under the dialog left where it is), above the navigation's bar, below its
table's head. Focus the page's script gives (the add dialog's first wrong field, far down its body, after a click on
Save) comes into view as well.

Run by CTest through run-e2e (Xvfb, dbus-run-session); argv: KAVREL KAVREL_DEV.
"""
import sys
import unittest

from drop_down_place_e2e_test import FOCUSED_JS, Window
from harness import Driver, wait_for

FORWARD, BACK = "Tab", "shift+Tab"
# What names the focused element in a failure and in what a walk reached.
NAME_JS = """
const e = document.activeElement;
return e.matches('tr[data-row]') ? 'row' : e.id || e.getAttribute('aria-label') || e.textContent.trim().slice(0, 24)
  || e.tagName;
"""


class FocusWalks:
    SIZE = (1024, 600)
    DPI_SCALE = 1

    @classmethod
    def setUpClass(cls):
        cls.w = Window(cls.SIZE, cls.DPI_SCALE)
        cls.addClassCleanup(cls.w.close)
        cls.d = cls.w.driver

    def tearDown(self):
        self.assertEqual(self.d.errors(), [])

    def walk(self, key, inside, start=None, most=150):
        """Presses key, from a press on start (else from where focus is), until focus leaves inside or comes back
        round; each element focused on the way is wholly in view with its ring. Gives their names."""
        d = self.d
        if start:
            self.w.show(start)
            self.w.press(start)
        first = d.run("return document.activeElement")
        reached = []
        for _ in range(most):
            before = d.run("return document.activeElement")
            Driver.keys(key)
            d.wait_js("document.activeElement !== arguments[0]", before)
            if d.run("return document.activeElement") == first or \
                    not d.run("return !!document.activeElement.parentElement?.closest(arguments[0])", inside):
                break
            wrong = []
            # A table drawn where it is seen draws the row first, in the same frame.
            if not wait_for(lambda: not wrong.append(d.run(FOCUSED_JS)) and wrong[-1] is None, 2):
                self.fail(f"{key} ({self.SIZE}, text ×{self.DPI_SCALE}): {wrong[-1]}")
            reached.append(d.run(NAME_JS))
        return reached

    def both_ways(self, start, inside):
        """Forwards from start out of inside, then backwards from its end out of it again."""
        forth = self.walk(FORWARD, inside, start)
        back = self.walk(BACK, inside)
        return forth, back

    def test_import(self):
        self.d.go("import", ready="#imp-text")
        forth, back = self.both_ways("#imp-text", ".main")
        self.assertIn("imp-group", forth)
        self.assertIn("imp-group", back)

    def test_settings(self):
        self.d.go("settings", ready="#set-rotate-min")
        forth, back = self.both_ways(".page__title", ".main")
        for reached in (forth, back):
            self.assertIn("set-rotate-min", reached)
            self.assertIn("set-rotate-group", reached)

    def test_home(self):
        self.d.go("", ready="#home-proxy")
        forth, back = self.both_ways(".page__title", ".main")
        self.assertIn("home-proxy", forth)
        self.assertIn("Kết nối", back)

    def test_list_rows(self):
        d = self.d
        for size in ("50", "all"):
            d.go("proxies", ready=".ptable tbody tr")
            d.select("#px-page-size", size)
            d.wait_js("!!document.querySelector('.table-wrap--window') === (arguments[0] === 'all')", size)
            forth, back = self.both_ways("#px-search", ".main")
            self.assertIn("row", forth, size)
            self.assertIn("row", back, size)
            # Down from the first row, pressed, walks the rows, each whole.
            self.w.show(".ptable tbody tr:first-child td.cell-server")
            self.w.press(".ptable tbody tr:first-child td.cell-server")
            d.wait_js("document.activeElement.matches('tr[data-row]')")
            for _ in range(12):
                Driver.keys("Down")
                self.assertTrue(wait_for(lambda: d.run(FOCUSED_JS) is None, 2), d.run(FOCUSED_JS))
        d.select("#px-page-size", "50")

    def test_add_dialog(self):
        d = self.d
        d.go("proxies", ready=".ptable tbody tr")
        d.wait_js("!document.querySelector('dialog')")
        d.click(".page__head button", "Thêm proxy")
        d.wait_js("document.activeElement?.closest('dialog[open]')")
        page_at = d.run("return document.querySelector('main').scrollTop")
        forth = self.walk(FORWARD, "dialog[open]")
        back = self.walk(BACK, "dialog[open]")
        # The page under the dialog stays where it was.
        self.assertEqual(d.run("return document.querySelector('main').scrollTop"), page_at)
        self.assertGreaterEqual(len([n for n in forth if n.startswith("pf-")]), 4, forth)
        self.assertGreaterEqual(len([n for n in back if n.startswith("pf-")]), 4, back)

        # A wrong link to change the IP, the last field, and the body scrolled to its top: a click on Save takes
        # focus there, wholly in view.
        d.fill("#pf-name", "tên")
        d.fill("#pf-server", "203.0.113.7")
        d.fill("#pf-port", "1080")
        d.fill("#pf-iplink", "không phải địa chỉ")
        d.run("document.querySelector('dialog[open] .dialog__body').scrollTop = 0")
        self.w.press("dialog[open] .dialog__footer button[type=submit]")
        d.wait_js("document.activeElement.id === 'pf-iplink'")
        self.assertTrue(wait_for(lambda: d.run(FOCUSED_JS) is None, 2), d.run(FOCUSED_JS))
        Driver.keys("Escape")
        d.wait_js("!document.querySelector('dialog')")


class At1024x600(FocusWalks, unittest.TestCase):
    pass


class At1120x680(FocusWalks, unittest.TestCase):
    SIZE = (1120, 680)


class At760x520LargerText(FocusWalks, unittest.TestCase):
    SIZE = (760, 520)
    DPI_SCALE = 1.25


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
