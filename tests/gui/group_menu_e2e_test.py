#!/usr/bin/env python3
"""10,000 groups (one proxy in each) inside the real kavrel, their names of 86 characters told apart by their ends
only. The list page's group filter, a list drawn by the page: opened with a real pointer click, an entry picked by
keys (End, Up, Return), by type-ahead and by a pointer click on it, and the list then shows that group's proxy
alone; Escape closes it unchanged. A screen reader (AT-SPI started on the test's session bus with accessibility on)
hears each entry a key marks as the combo box's active descendant, focused and selected, under its own text, and the
page tells its place ("n of 10,001"). kavrel's main loop is watched while the list opens. A native drop-down of the
same 10,000 groups in Settings (the test's own: the page draws its group lists itself): its popup (the shell's own) is
as wide as its longest entry (up to the screen's width), and next to the drop-down and on the screen with the
drop-down at the screen's right and bottom edges. Closed, the group filter and Settings' rotation group show the end
that tells a long group apart whole, its head cut, and its entry is read whole. The bound on the main loop is loose,
so that a busy machine passes: the benchmarks (bench_group_menu.py, bench_group_choice.py) hold the figures. Nothing
GTK complains of reaches kavrel's log.

Run by CTest through run-e2e (Xvfb, dbus-run-session); argv: KAVREL KAVREL_DEV.
"""
import re
import subprocess
import sys
import tempfile
import time
import unittest

from bench_group_menu import LONG_HEAD, long_group, seed_groups
from harness import (
    Driver, TemporaryHome, offline_config, option_popup as popup, reader_env, visible_windows, wait_for,
    xdotool_fields)
from list_bench import LoopWatch
from picker_atspi_test import Accessibility

KAVREL = sys.argv[1] if len(sys.argv) > 1 else "kavrel"
KAVREL_DEV = sys.argv[2] if len(sys.argv) > 2 else "kavrel-dev"

GROUPS = 10_000
NATIVE = "#native-groups"  # the test's native drop-down of the groups
# It is put in Settings' rotation row, entries given as texts: a <select> of the page's own, for the shell's popup.
NATIVE_JS = """
const [texts] = arguments;
document.querySelector('#native-groups')?.remove();
const select = document.createElement('select');
select.id = 'native-groups';
select.className = 'input';
select.setAttribute('aria-label', 'Nhóm');
select.add(new Option('Tất cả nhóm', ''));
for (const text of texts) select.add(new Option(text, text));
document.querySelector('#set-rotate-group').closest('.set-row__control').append(select);
"""
LIST = "#px-group-list"  # the group filter's open list
# The entry the group filter points at: its text and its place among how many.
MARKED_JS = """
const id = document.querySelector('#px-group').getAttribute('aria-activedescendant');
const e = id && document.getElementById(id);
return e ? [e.textContent, Number(e.getAttribute('aria-posinset')), Number(e.getAttribute('aria-setsize'))] : null;
"""
MAIN_LOOP_MS = 1000
WATCH_S = 2.0
ALL = "Tất cả nhóm"  # its first entry
# What GTK and the libraries under it say of a fault.
COMPLAINTS = re.compile(r"\b(Gtk|Gdk|GLib|GLib-GObject|Atk|Pango)-(CRITICAL|WARNING)")
# A text's width in GTK's font (Sans 10, fontconfig's sans-serif) as the page's canvas measures it.
TEXT_WIDTH_JS = """
const c = document.createElement('canvas').getContext('2d');
c.font = '13.333px Sans';
return c.measureText(arguments[0]).width;
"""


# What the closed drop-down arguments[0] shows of its value: its tail kept whole, whether that lies wholly in view
# and the head is cut, and its entry's text (one line) and name.
TAIL_JS = """
const value = document.querySelector(`${arguments[0]} .picker__value`), option = value.querySelector('[role=option]');
const tail = option.querySelector('.picker__cut-tail'), head = option.querySelector('.picker__cut-head');
const t = tail?.getBoundingClientRect(), v = value.getBoundingClientRect();
return {tail: tail?.textContent ?? null, whole: !!t && t.width > 0 && t.left >= v.left - 0.5 && t.right <= v.right + 0.5,
        headCut: !!head && head.scrollWidth > head.clientWidth, read: option.innerText, name: option.getAttribute('aria-label')};
"""


def entry(i):
    """The drop-down's entry for group i, with its one proxy."""
    return f"{long_group(i)} (1)"


def geometry(window):
    """x, y, width and height of an X window on the screen."""
    return xdotool_fields(["getwindowgeometry", "--shell", window], "X", "Y", "WIDTH", "HEIGHT")


class GroupMenuInKavrel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = TemporaryHome(prefix="kavrel-group-menu-", ignore_cleanup_errors=True)
        cls.addClassCleanup(cls.home.cleanup)
        seed_groups(KAVREL_DEV, cls.home.name, GROUPS, long_group)
        cls.a11y = Accessibility().__enter__()
        cls.addClassCleanup(cls.a11y.__exit__)
        env = reader_env(cls.home.name)
        cls.log = tempfile.NamedTemporaryFile(prefix="kavrel-group-menu-", suffix=".log")
        cls.addClassCleanup(cls.log.close)
        cls.driver = Driver(env, KAVREL, offline_config(cls.home.name), log=cls.log)
        cls.addClassCleanup(cls.driver.quit)
        cls.driver.wait_js("document.querySelector('.app .page')", seconds=120)
        cls.driver.watch_errors()
        cls.window = visible_windows()[0]

    def tearDown(self):
        left = popup()
        if left is not None or self.list_open():  # closed for the next test
            Driver.keys("Escape")
            wait_for(lambda: popup() is None and not self.list_open())
        self.assertIsNone(left, "the drop-down stayed open")
        self.assertEqual(self.driver.errors(), [])
        with open(self.log.name, errors="replace") as f:
            self.assertEqual([line for line in f if COMPLAINTS.search(line)], [])

    def list_open(self):
        return self.driver.run(f"return !!document.querySelector('{LIST}')")

    def to_list_page(self):
        self.driver.go("proxies")
        self.driver.wait_js("document.querySelector('#px-group-marked [role=option]')?.getAttribute('aria-setsize')"
                            " === arguments[0]", str(GROUPS + 1), seconds=120)

    def to_settings(self):
        """Settings with the native drop-down of the groups, as narrow as a drop-down beside others: its entries are
        far wider than it."""
        self.driver.go("settings", "#set-rotate-group")
        self.driver.run(NATIVE_JS, [entry(i) for i in range(GROUPS)])
        self.driver.run(f"document.querySelector('{NATIVE}').style.width = '200px';")

    def drop_down_box(self):
        """The native drop-down on the page, once the page has stopped moving it: left, top, width, height."""
        read = (f"const r = document.querySelector('{NATIVE}').getBoundingClientRect();"
                "return [r.left, r.top, r.width, r.height].map(Math.round);")
        box = self.driver.run(read)
        for _ in range(100):
            time.sleep(0.3)
            again = self.driver.run(read)
            if again == box:
                return box
            box = again
        self.fail(f"the drop-down kept moving: {box}")

    def open_popup(self, css):
        """Opens a native drop-down with a real click; its popup."""
        self.driver.point_at(css)
        Driver.click_pointer()
        self.assertTrue(wait_for(popup, 60), "the drop-down opens")
        return popup()

    def open(self):
        """Opens the group filter with a real click, watching kavrel's main loop meanwhile; the marked entry is the
        chosen one."""
        loop = LoopWatch(self.driver)
        self.driver.point_at("#px-group")
        Driver.click_pointer()
        self.assertTrue(wait_for(self.list_open, 60), "the list opens")
        time.sleep(WATCH_S)
        self.assertLess(loop.close(), MAIN_LOOP_MS, "kavrel's main loop stood still")

    def shows(self, group, name):
        """The filter shows group, closed, focus on it, and the list that group's one proxy, name."""
        self.driver.wait_js("document.querySelector('#px-group').value === arguments[0]"
                            " && document.querySelectorAll('.ptable tbody tr').length === 1"
                            " && document.querySelector('.ptable tbody tr').textContent.includes(arguments[1])",
                            group, name, seconds=60)
        self.assertFalse(self.list_open())
        self.assertTrue(self.driver.run("return document.activeElement.id === 'px-group'"))
        self.assert_tail_shown("#px-group", group)

    def assert_tail_shown(self, button, group):
        """The closed drop-down shows the end that tells group apart whole, its head cut, and reads the whole entry."""
        shown = self.driver.run(TAIL_JS, button)
        self.assertEqual(shown, {"tail": f"{group[len(LONG_HEAD):]} (1)", "whole": True, "headCut": True,
                                 "read": f"{group} (1)", "name": f"{group} (1)"})

    def marked(self, key, text, at):
        """key pressed on the open list marks the entry text, at its place, and a reader hears it."""
        self.a11y.drain()
        if key:
            Driver.keys(key)
        self.assertTrue(wait_for(lambda: self.driver.run(MARKED_JS) == [text, at, GROUPS + 1]),
                        f"marked {self.driver.run(MARKED_JS)}, not {text!r} at {at}")
        if key:
            report = self.a11y.heard(text)[-1]
            self.assertEqual(report, {"source": "combo box", "role": "list item", "name": text, "focused": True,
                                      "selected": True}, report)

    def test_keys_click_and_escape(self):
        self.to_list_page()
        # The chosen entry is marked as the list opens.
        self.open()
        self.marked(None, ALL, 1)
        self.marked("End", entry(GROUPS - 1), GROUPS + 1)
        self.marked("Up", entry(GROUPS - 2), GROUPS)
        Driver.keys("Return")
        self.shows(long_group(GROUPS - 2), f"p{GROUPS - 2}")

        # Type-ahead: "t" finds "Tất cả nhóm", the first entry; then Down steps to the first groups.
        self.open()
        self.marked(None, entry(GROUPS - 2), GROUPS)
        self.marked("t", ALL, 1)
        Driver.keys("Down", "Down", "Return")
        self.shows(long_group(1), "p1")

        # Escape closes it without a choice.
        self.open()
        self.marked(None, entry(1), 3)
        Driver.keys("Page_Down", "Escape")
        self.assertTrue(wait_for(lambda: not self.list_open()))
        self.assertEqual(self.driver.run("return document.querySelector('#px-group').value"), long_group(1))

        # A pointer click on the fourth entry, with the list scrolled to its top by Home.
        self.open()
        self.marked("Home", ALL, 1)
        self.driver.point_at(f"{LIST} [role=option][aria-posinset='4']")
        Driver.click_pointer()
        self.shows(long_group(2), "p2")

    def test_rotation_group_tail(self):
        # Settings' rotation group, the page's own drop-down: its last group chosen by keys shows its end whole.
        d = self.driver
        d.go("settings", "#set-rotate-group")
        d.wait_js("document.querySelector('#set-rotate-group-marked [role=option]')?.getAttribute('aria-setsize')"
                  " === arguments[0]", str(GROUPS + 1), seconds=120)
        d.run("document.querySelector('#set-rotate-group').focus()")
        Driver.keys("alt+Down")
        d.wait_js("document.querySelector('#set-rotate-group-list [role=option]')")
        Driver.keys("End", "Return")
        d.wait_js("document.querySelector('#set-rotate-group').value === arguments[0]", long_group(GROUPS - 1))
        self.assertTrue(wait_for(lambda: d.invoke("get_settings")["ok"]["rotateGroup"] == long_group(GROUPS - 1), 30))
        self.assert_tail_shown("#set-rotate-group", long_group(GROUPS - 1))

    def test_long_entries_whole(self):
        # As wide as its longest entry, with its frame, and no wider: each entry reads whole, not "Nhóm khách…".
        self.to_settings()
        _, _, width, _ = geometry(self.open_popup(NATIVE))
        Driver.keys("Escape")
        wait_for(lambda: popup() is None)
        longest = self.driver.run(TEXT_WIDTH_JS, entry(GROUPS - 1))
        print(f"popup {width}, longest entry {longest:.1f}", file=sys.stderr)
        drop_down = self.driver.run(f"return document.querySelector('{NATIVE}').getBoundingClientRect().width")
        self.assertGreater(longest, 2 * drop_down, "the entries are far wider than the drop-down")
        self.assertGreaterEqual(width, longest * 0.98)
        self.assertLessEqual(width, longest + 60)

    def test_at_the_screen_edges(self):
        # The main window moved so that the drop-down sits at the screen's bottom right: the popup goes above it,
        # slid left so that its right edge is the screen's, whole on the screen.
        screen_w, screen_h = map(int, subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True,
                                                     text=True, check=True).stdout.split())
        self.to_settings()
        x0, y0, _, _ = geometry(self.window)
        self.addCleanup(lambda: subprocess.run(["xdotool", "windowmove", "--sync", self.window, str(x0), str(y0)]))
        self.driver.run(f"document.querySelector('{NATIVE}').scrollIntoView({{block: 'nearest'}});")
        left, top, width, height = self.drop_down_box()
        wx, wy = screen_w - 60 - (left + width), screen_h - 40 - (top + height)
        subprocess.run(["xdotool", "windowmove", "--sync", self.window, str(wx), str(wy)], check=True)
        self.assertTrue(wait_for(lambda: geometry(self.window)[:2] == (wx, wy)))
        px, py, pw, ph = geometry(self.open_popup(NATIVE))
        # Where the drop-down is while its popup is open: the page may still have scrolled a little since.
        _, top_open, _, height_open = self.drop_down_box()
        Driver.keys("Escape")
        wait_for(lambda: popup() is None)
        self.assertGreater(wy + top_open + height_open + ph, screen_h, "no room for it below")
        self.assertEqual(py + ph, wy + top_open, "above the drop-down")
        self.assertEqual(px + pw, screen_w, "slid left to the screen's right edge")
        self.assertGreaterEqual(py, 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
